// Authentication on the daemon's side: connection keys per PC, the password
// checks, the one-command permit and the authenticated state.
//
// Keys come from the system's random source and live 30 minutes from their
// creation. The list is bounded: when it is full the oldest entry goes, so that
// discovers with forged MAC addresses cannot make it grow without end.
//
// The permit and the authenticated state belong to one requester: the
// connection_id and the source IPv4 address of the request that set them. Both
// can be claimed by another host on the same LAN, so a permit left open is
// ended once it has gone unused for kPermitIdleLimit (with the holder's
// authenticated state, which was set within it).
//
// Password guessing is slowed per MAC address: after kGuessLimit wrong
// passwords within kGuessWindow, that address's password checks are refused
// unchecked for kGuessPause. The table is bounded like the key list.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "protocol/acp.h"
#include "protocol/scramble.h"

namespace lanagent {

inline constexpr int64_t kKeyMaxAge = 1799;          // seconds; older keys are removed
inline constexpr size_t kMaxConnectionKeys = 256;    // entries kept at most
inline constexpr uid_t kAdminUid = 52;
inline constexpr char kAdminFallbackUser[] = "admin";
inline constexpr size_t kServicePasswordCompared = 8;  // characters of the service password compared
inline constexpr size_t kMaxWebPassword = 33;
inline constexpr int64_t kPermitIdleLimit = 600;     // seconds unused after which the permit ends
inline constexpr size_t kGuessLimit = 5;             // wrong passwords from one MAC address...
inline constexpr int64_t kGuessWindow = 60;          // ...within this many seconds...
inline constexpr int64_t kGuessPause = 30;           // ...stop its password checks this long
inline constexpr size_t kMaxGuessEntries = 256;      // MAC addresses tracked at most

// The service password: a crypt(3) hash of it on one line, in a file of the user
// the daemon runs as, readable by that user only. Without it no permit opens.
inline constexpr char kServicePasswordFile[] = "/etc/lanagent_server.passwd";

struct KeyEntry {
  MacAddr mac{};
  uint32_t key = 0;
  int64_t created = 0;
};

// The connection keys, newest first.
class ConnectionKeyList {
 public:
  // Removes the entries older than kKeyMaxAge at `now` (an age taken as an
  // unsigned number, so that all keys fall away when the clock goes back).
  void CleanKey(int64_t now);
  // The key of `mac`, or 0.
  uint32_t get(const MacAddr& mac, int64_t now);
  // The key of `mac`, made when it has none; 0 when no random number could be had.
  uint32_t make(const MacAddr& mac, int64_t now);
  size_t size() const { return entries_.size(); }

 private:
  std::deque<KeyEntry> entries_;
};

// The daemon's list (its head is the front of the list).
extern ConnectionKeyList g_key_top;

// Wrong passwords per MAC address, and the pauses they earned. Times are taken
// as unsigned ages, as for the keys: when the clock goes back, old failures and
// pauses fall away.
class GuessLimit {
 public:
  // Whether `mac`'s password checks are paused at `now`: refuse without a check.
  bool paused(const MacAddr& mac, int64_t now);
  // Counts a wrong password of `mac`; the kGuessLimit-th within kGuessWindow
  // starts a pause of kGuessPause and the count begins again.
  void wrong(const MacAddr& mac, int64_t now);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    MacAddr mac{};
    std::array<int64_t, kGuessLimit> failed{};  // times of the recent failures, oldest first
    size_t count = 0;
    bool pausing = false;
    int64_t paused_at = 0;
  };
  static bool pause_runs(const Entry& e, int64_t now);
  static bool stale(const Entry& e, int64_t now);
  Entry& entry_for(const MacAddr& mac, int64_t now);
  std::vector<Entry> entries_;
};

extern GuessLimit g_guess_limit;

uint32_t GetConnectionKey(const MacAddr& mac);
uint32_t MakeConnectionKey(const MacAddr& mac);

// 0 when the user's password is `clear` (password and shadow databases, crypt),
// else -1. An unknown user, or one whose stored hash is empty, fails.
int CheckPassword_NEW(const char* user, const char* clear);
// The administrator: the user of UID 52, else "admin".
int CheckAdminPassword(const char* clear);
// 0 when the first eight characters of `clear` match the service password.
int CheckServicePassword(const char* clear);

// Checks of the current request (ACP results). A wrong password counts
// against the sender's MAC address, and while its checks are paused these
// answer ACP_RESULT_PASSWORD without checking.
uint32_t ApsPasswdCheck();             // admin password at payload byte 8
uint32_t ApsApservdPasswdCheck();      // service password at payload byte 8
uint32_t ApsChangeIpPasswdCheck(const uint8_t field[8]);
// Descrambles the field at payload byte 8 into `out` (kClearPasswordBuffer bytes)
// and checks it as the admin password. Its caller (the password change) uses
// the text, not the result, so it neither counts nor is paused.
uint32_t ApsSpecialDecodePassword(char* out);
// 0 when the new password is at most 33 letters, digits and (not first) '-' or '_'.
int ApsPasswdCharCheck(const char* text);

// The one-command permit and the authenticated state, for the current request.
// A permit that grants a request is used; one unused for kPermitIdleLimit has
// ended before any of these looks at it.
int IsPermitOneCommand();
void EnableOneCommand();
void DisableOneCommand();
// Whether the permit is open for the current request's sender (no message).
bool IsPermitHolder();
bool IsAuthenticatedRequester();
void SetAuthenticated(bool on);

// Clears keys, permit, authenticated state and wrong-password counts (tests).
void ResetAuthState();

// Pieces for the tests: whether `text` matches the hash (constant-time compare).
bool hash_matches(const char* text, const std::string& hash);

}  // namespace lanagent
