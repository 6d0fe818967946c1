// The daemon's state, in one place for the life of the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/transport.h"

namespace lanagent {

struct ReplySender;

inline constexpr uint32_t kRunDebug = 0x1;
inline constexpr uint32_t kRunForeground = 0x4;
inline constexpr uint32_t kRunOneCommand = 0x8;

// The file transfer of the firmware and file update (one at a time).
struct FileTransfer {
  uint32_t expected_checksum = 0;
  std::string final_path;                                    // appliance path
  std::string received_path = "/boot/received_firmware.tmp";  // appliance path
  pid_t receiver = 0;       // the receiver child, 0 when none
  int receiver_done = -1;   // read end of a pipe the receiver holds: EOF once it ended
  bool announced = false;   // a file send was accepted from `requester`
  Requester requester;
  // The last requester that passed the firmware update's password check, and when.
  bool granted = false;
  Requester granted_to;
  int64_t granted_at = 0;
};

struct ServiceState {
  std::string ifname;
  uint32_t run_flags = 0;
  FILE* debug_file = nullptr;  // -a
  bool packet_logging = false;  // -p
  // Set by the firmware update while it writes: HUP and TERM are then ignored.
  bool firmware_updating = false;
  pid_t LockChild = 0;  // the running one-line command, or 0
  // 1 while the reply to the last format request is repeated every 10 seconds.
  int retry_send_acp_format_reply = 0;
  const ReplySender* repeating = nullptr;  // the sender of the repeated reply
  // What the repeats carry: the first reply's result (a refused format is not
  // repeated as a success).
  uint32_t repeating_result = 0;
  FileTransfer transfer;
  // When the last change of address completed (seconds), shared by both changes.
  int64_t last_change_time = 0;
};

ServiceState& service();

// The run flag word, for handlers and the debug printer.
uint32_t run_flags();
void set_run_flags(uint32_t flags);

// Points the debug printer where the run flags say: the -a file when one is open
// and the daemon runs in the background, else standard output.
void apply_debug_output();

// The pid file of the daemon serving `ifname`.
std::string pidfile_path(const std::string& ifname);

}  // namespace lanagent
