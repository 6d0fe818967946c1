// The client's records and the pieces its commands share: the reply wait, the
// target search, the permit and the authentication steps.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>


#include "protocol/acp.h"
#include "protocol/senders.h"

namespace lanagent::client {

inline constexpr uint32_t kClientDebug = 0x1;
inline constexpr uint32_t kClientShow = 0x10;
inline constexpr uint32_t kClientVerbose = 0x20;

inline constexpr uint32_t kMatchIp = 0x1;
inline constexpr uint32_t kMatchMac = 0x2;
inline constexpr uint32_t kMatchHostname = 0x4;

inline constexpr size_t kTextBuffer = 512;     // the argument and value buffers
inline constexpr size_t kHostnameField = 16;
inline constexpr int kReplyWaitSeconds = 4;    // the wait ends after this long without an accepted reply

inline constexpr char kListFile[] = "/tmp/list_homarra.txt";
// The service password of the client (the appliance keeps only its hash): the
// environment variable, else the first line of an owner-only file.
inline constexpr char kServicePasswordEnv[] = "LANAGENT_SERVICE_PASSWORD";
inline constexpr char kServicePasswordFile[] = "/etc/lanagent_client.passwd";

// A target: from the command line (-I, -M, -H and their match bits), or from the
// discover reply that identified it.
struct target_info {
  uint32_t pkt_ver = 0;
  uint32_t ip = 0;  // host order
  uint32_t mask = 0;
  uint32_t key = 0;
  std::string hostname;  // at most 16 characters
  MacAddr mac{};
  uint32_t match_cond = 0;
  uint32_t product_id = 0;  // from the discover reply (search result only)
};

struct change_target_info {
  std::string interface;
  uint32_t ip = 0;
  uint32_t dns1 = 0;
  uint16_t dns1_clear = 0;
  uint32_t dns2 = 0;
  uint16_t dns2_clear = 0;
  uint16_t state_given = 0;
  std::string state;
};

// The file send and firmware update commands: -F, -D and -P as values of their
// own (the other commands share one argument buffer), and the update's options.
struct UpdateOptions {
  std::string file;      // -F: the local file
  std::string dest;      // -D: the path on the appliance
  std::string password;  // -P: the admin password, "-" for standard input
  bool password_given = false;
  uint32_t firm_type = 16;  // -T
  uint32_t product_id = 0;  // -U (hexadecimal); 0: the target's own
  bool quiet = false;       // -q: no progress bar
  // Several targets: every address of -I (repeated, or a comma list), or with
  // --all every appliance that answers the discover; -J how many at once.
  std::vector<uint32_t> targets;
  bool all = false;
  std::string jobs;  // -J as given; the update reads it as a number
};

struct ClientCommand;
struct JsonOutput;

// Everything one run knows.
struct ClientRun {
  std::string ifname;
  uint32_t flags = 0;
  uint32_t product_filter = 0;
  uint32_t flag_filter = 0;
  target_info target;      // what the command line asks for
  std::string argument;    // -C, -F or -P (the last one given)
  std::string value;       // -V
  change_target_info change;
  // The admin password typed at the prompt, read once per run.
  std::string admin_password;
  bool admin_password_read = false;
  const ClientCommand* command = nullptr;
  UpdateOptions update;
  // The program's exit status: 0 unless a command passes its outcome on.
  int exit_status = 0;
  // The stop signal that came while a permit was open, or 0.
  int stop_signal = 0;
  // The JSON form (-j): where the printed replies are collected; null for text.
  JsonOutput* json = nullptr;
  bool json_wanted = false;

  bool verbose() const { return (flags & kClientVerbose) != 0; }
  bool debug() const { return (flags & kClientDebug) != 0; }
  bool show() const { return (flags & kClientShow) != 0; }
  ~ClientRun();
};

using ClientHandler = int (*)(ClientRun& run);

// What -j prints for a command: nothing (the option is refused), the first
// reply as one object, every reply in an array, or a document the handler writes
// itself (the discover child).
enum class JsonForm { kNone, kObject, kArray, kOwn };

struct ClientCommand {
  const char* name;
  ClientHandler handler;
  JsonForm json = JsonForm::kNone;
};

// ---- the reply wait --------------------------------------------------------------

enum class Next { kWait, kStop };

// What a wait accepts: up to two reply codes, and (for requests sent to a
// searched target) only replies whose connection_id is the target's MAC.
struct Expect {
  uint16_t code = 0;
  uint16_t other_code = 0;
  const MacAddr* from = nullptr;
  int seconds = kReplyWaitSeconds;  // the wait ends after this long without an accepted reply
};

struct WaitResult {
  bool stopped = false;  // a reply ended the wait
  int result = -1;       // the handler's result when stopped
};

// Receives replies until `expect.seconds` pass without an accepted one, or until
// `on_reply` stops the wait. `shown` is printed first in verbose mode when it has
// match conditions.
WaitResult reply_wait(ClientRun& run, const Expect& expect, const target_info* shown,
                      const std::function<Next(int* result)>& on_reply);

// ---- discover, search ------------------------------------------------------------

class BurstReader;

// The reply wait of replies that may come from many appliances at once: the
// same rules as reply_wait(), the socket read through `reader`.
WaitResult burst_wait(ClientRun& run, BurstReader& reader, const Expect& expect, const target_info* shown,
                      const std::function<Next(int* result)>& on_reply);

// Says on standard error how many datagrams the kernel dropped on the reader's
// socket (nothing when none were).
void say_drops(const BurstReader& reader, const char* what);

inline constexpr Expect kDiscoverReplies{ACP_DISCOVER_REPLY, ACP_DISCOVER_STANDBY_REPLY, nullptr};

// The appliance list: removed at the start of a discover, one line appended per
// appliance listed.
void remove_list_file();
void append_list_line(int count, const ACPHReply& r);
// The -p and -f filters of discover.
bool passes_discover_filters(const ClientRun& run, const ACPHReply& r);

// The discover wait's handling of one reply (the current request): every reply
// that passes the filters is listed, and the first that matches `want` is noted
// in `found` (ending the wait when `stop_at_match` is set).
class DiscoverWait {
 public:
  DiscoverWait(ClientRun& r, const target_info& w, bool stop) : run(r), want(w), stop_at_match(stop) {}
  Next on_reply(int* result);

  ClientRun& run;
  const target_info& want;
  bool stop_at_match;
  int count = 0;
  bool matched = false;
  target_info found;
};

// The discover and standby discover commands: the wait runs in a child process
// while the parent sends; the child prints the total.
int discover_command(ClientRun& run, uint16_t request);

// Broadcasts a discover and fills `found` from the first reply matching the
// command line's target. 0, or -1 when none answered within the wait.
int hq_client_SearchTarget(ClientRun& run, target_info* found);
// The same for the appliance `want` describes.
int search_for(ClientRun& run, const target_info& want, target_info* found);

// ---- permit and authentication ---------------------------------------------------

inline constexpr uint32_t kPermitOpen = 0;
inline constexpr uint32_t kPermitClose = 1;

int hq_client_PermitOneCommand(ClientRun& run, const target_info& target, uint32_t action);

// The one-command permit of one target for the length of a command. Open it
// only once every password the command needs has been read; it is closed on
// every way out: a refused step, an error, a wait that timed out (the permit
// may have opened unseen), or INT, TERM or HUP, which are only recorded while it
// is open (a wait they interrupt ends at once) and then end the run with status
// 128 + the signal, once the close has gone out.
class PermitSession {
 public:
  PermitSession(ClientRun& run, const target_info& target) : run_(run), target_(target) {}
  ~PermitSession() { close(); }
  PermitSession(const PermitSession&) = delete;
  PermitSession& operator=(const PermitSession&) = delete;

  // Opens the permit; false when the appliance did not grant it.
  bool open();
  // Closes it when it may be open; 0, or -1 when the close was not confirmed.
  int close();
  // Whether a stop signal has come since open().
  bool interrupted();
  // Where the close goes, after a change moved the appliance.
  void retarget(const target_info& target) { target_ = target; }

 private:
  ClientRun& run_;
  target_info target_;
  bool may_be_open_ = false;
  bool signals_on_ = false;
};
int hq_client_DoTryAuthen(ClientRun& run, const target_info& target, const std::string& password);

// The admin password for -P: the argument itself, or, for "-P -", a line read from
// standard input (echo off on a terminal). False (after a message) for one longer
// than the field carries.
bool admin_password_argument(ClientRun& run, std::string* out);
// The admin password of a command with a -P value of its own: the value, a line
// from standard input for "-", or typed at the prompt when -P was not given.
bool admin_password_option(ClientRun& run, const std::string& given, bool was_given, std::string* out);

// ---- small helpers ---------------------------------------------------------------

// One exchange on its own socket: opens it on the run's interface, sends the
// request with `sender` (to `ip`, or to everyone for a broadcast sender), waits as
// reply_wait() does, and closes it. Without a socket nothing is sent.
WaitResult exchange(ClientRun& run, const RequestSender& sender, uint32_t ip, std::span<const uint8_t> payload,
                    const Expect& expect, const std::function<Next(int* result)>& on_reply);

// Dotted text as the client reads it: four decimal fields, each OR-ed in at 24,
// 16, 8 and 0 bits (missing fields are 0).
uint32_t dotted_value(const char* text);

void wipe(std::string& secret);

}  // namespace lanagent::client
