// What the file send and the firmware update share between one target and
// many: the exit statuses, the steps of the exchange and the words for each
// answer, the waits, the records sent, the local file, and the signals that
// stop an update.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "client/client_run.h"
#include "service/firmup.h"

namespace lanagent::client {

// Exit statuses of the two commands (listed in the README).
inline constexpr int kUpdateDone = 0;
inline constexpr int kUpdateLocal = 1;         // options, the local file, this machine
inline constexpr int kUpdatePassword = 2;      // the administrator password was refused
inline constexpr int kUpdateRefused = 3;       // path, size, space, product ID or type refused
inline constexpr int kUpdateCutShort = 4;      // the transfer broke off or arrived damaged
inline constexpr int kUpdateNoAnswer = 5;      // no appliance, or it stopped answering
inline constexpr int kUpdateNotInstalled = 6;  // it arrived whole but could not be installed
inline constexpr int kUpdateMixed = 7;         // several targets ended in different ways

inline constexpr unsigned kConnectSeconds = 5;  // for the receiver child to listen
// Without room in the socket for this long the appliance is taken as gone: its
// receiver gives up after the same time without data.
inline constexpr unsigned kStallSeconds = kReceiveWaitSeconds;

// The end reply comes after the appliance has waited for its receiver (at most
// kEndWaitSeconds) and summed the file; the finish reply after the file was
// moved or unpacked.
int end_wait_seconds(uint64_t size);
int finish_wait_seconds(uint64_t size);

enum class Step { kCheck, kAnnounce, kEnd, kFinish };

struct Answer {
  Step step;
  bool any;  // every result not listed before it for the step
  uint32_t result;
  const char* words;
  int status;
};

// The words and exit status for the appliance's `result` to `step`.
const Answer& answer_for(Step step, uint32_t result);
const char* step_name(Step step);

// The local side of an update: the file to send, its size and checksum, and
// the path on the appliance.
struct UpdateFile {
  UpdateFile() = default;
  ~UpdateFile();
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;

  // Opens and sums the file of -F and settles the path of -D (firmware goes to
  // /boot by default). False with the reason in `error`.
  bool open(const UpdateOptions& u, bool firmware, std::string* error);

  std::string dest;
  int fd = -1;
  uint64_t size = 0;
  uint32_t sum = 0;
  bool firmware = false;

  // A plain file outside /boot needs only the password to have passed: the
  // appliance's /boot (which the check also prepares) does not matter to it.
  bool boot_matters() const;
  // Whether the password check's `result` ends the update.
  bool check_stops(uint32_t result) const;
};

// The ACP_FIRMUP2 record, with the password scrambled by the target's key.
std::vector<uint8_t> check_record(uint32_t firm_type, uint32_t product, const std::string& password, uint32_t key);
// The ACP_FILESEND record.
std::vector<uint8_t> announce_record(uint32_t product, const UpdateFile& file);

// INT, TERM and HUP end an update (the appliance is told); a closed connection
// is an error of the send, not a signal. In force while the object lives.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction saved_[3] {};
  struct sigaction saved_pipe_ {};
};

// The signal that stopped the update, 0 while none came.
int stop_signal();
inline bool stopped() { return stop_signal() != 0; }

// "12.3 MiB"
std::string mib(uint64_t bytes);

// The update of several appliances in one run (more than one -I, or --all).
int fleet_update(ClientRun& run, const char* name, bool firmware);

}  // namespace lanagent::client
