// sleepwarden: the power daemon. In normal mode it keeps the appliance awake
// while PCs announce activity and goes to standby on a RAM root when the last
// one leaves; in standby mode (inside the RAM root) it waits for a wake signal
// and hands back to the disk root. The same program with -c is the client of
// its control socket.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrun/base/signals.h"
#include "pclist.h"

namespace sleepwarden {

inline constexpr char kVersion[] = "Ver.1.4";
inline constexpr char kControlSocket[] = "/tmp/.sleepwardensock";
inline constexpr char kResumeNote[] = "/etc/sleepwarden/sleepwardenlog";
inline constexpr uint16_t kMediaPort = 2304;
inline constexpr uint32_t kMediaTimeout = 600;
inline constexpr size_t kMaxPorts = 16;
inline constexpr size_t kMaxNote = 255;

struct Flags {
  bool b = false, c = false, d = false, f = false, m = false, s = false, u = false, v = false, w = false;
  std::string initrd, listfile, rootfs;
  std::vector<uint16_t> ports;  // network byte order
  uint32_t timeout = 300;
};

struct State {
  Flags flags;
  std::string progname;
  std::string stdout_path;  // where standard output pointed at start
  std::string note;         // the resume note
  bool standby_requested = false;
  kestrun::SignalPipe* signals = nullptr;
  int caught = 0;
};

// The listener of normal and standby mode: returns when standby or wake was
// requested (State::standby_requested) or when a signal or failure ends it.
void listen(State& st, PcList& list);

// Readies the control socket's path: "" when nothing stands there or a stale
// socket (one nobody is bound to) stood there and was removed; otherwise what
// stands there ("a directory", "a socket in use by another process", ...),
// left as it is.
std::string clear_control_path(const std::string& path);
// Ends the program (status 1, a message naming the path and what stands
// there) unless the control socket's path is free; a stale socket is removed.
void refuse_unless_control_path_free();

// The client form: the arguments after the options.
int client_main(const State& st, const std::vector<std::string>& args);

// The pid file path of this program.
std::string pidfile_path(const std::string& progname);

// The once-a-second pass's elapsed time: a step backwards or of 300 seconds or
// more counts as no time.
uint32_t elapsed_seconds(int64_t now, int64_t last);

int main(int argc, char** argv);

}  // namespace sleepwarden
