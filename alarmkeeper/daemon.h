// The status monitor daemon: start-up, the FIFO loop and the way out.
#pragma once

namespace alarmkeeper {

constexpr const char* kEventFifo = "/tmp/alarmkeeper_fifo";
constexpr const char* kPidFile = "/var/run/alarmkeeper.pid";
constexpr const char* kOldLog = "/var/log/alarmkeeper_log";

struct DaemonOptions {
  bool foreground = false;  // -f
  bool reload = true;       // cleared by -r
};

// Runs the daemon; returns the exit status of the starting process.
int run_daemon(const DaemonOptions& opt);

}  // namespace alarmkeeper
