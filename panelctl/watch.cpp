// The watch daemon: keeps the front-panel microcontroller told that the system is
// alive, and gives up after five failures in a row.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kestrun/base/clock.h"
#include "kestrun/base/daemon.h"
#include "kestrun/base/daemon_start.h"
#include "kestrun/base/fatal.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "kestrun/base/signals.h"
#include "panelctl.h"

namespace panelctl {
namespace {

constexpr unsigned kWatchInterval = 30;
constexpr int kMaxFailures = 5;

// The one way out of the daemon: on TERM (sig > 0) or when the watch ends.
[[noreturn]] void exit_handler(int sig) {
  if (sig > 0) kestrun::log_msg(LOG_INFO, "exit.: sig=%d\n", sig);
  closelog();
  kestrun::pidfile_remove(kestrun::sys_path(kPidFile));
  std::fflush(stdout);
  std::exit(0);
}

// Waits out the interval; a TERM arriving meanwhile ends the daemon at once.
void wait_interval(kestrun::SignalPipe& signals) {
  if (!kestrun::wait_readable(signals.fd(), kWatchInterval)) return;
  for (int sig : signals.take())
    if (sig == SIGTERM) exit_handler(sig);
}

[[noreturn]] void watch_loop(const Config& conf, const Options& opt, int usb_rails, kestrun::SignalPipe& signals) {
  kestrun::pidfile_write(kestrun::sys_path(kPidFile), getpid(), false);
  Controller c;
  build_controller(&c, conf, opt, usb_rails);
  if (c.ops.Initialize(&c) < 0) {
    std::printf("err: %s\n", c.ops.GetLastError(&c));
    exit_handler(0);
  }
  int failures = 0;
  for (;;) {
    if (c.ops.SendActiveMsg(&c) < 0) {
      kestrun::log_msg(LOG_ERR, "watch fail.[%s](cnt=%d)", c.ops.GetLastError(&c), failures);
      ++failures;
    } else {
      failures = 0;
    }
    wait_interval(signals);
    if (failures >= kMaxFailures) break;
  }
  c.ops.destructor(&c);
  std::printf("go shutdown(micon)\n");
  exit_handler(0);
}

}  // namespace

int watch_daemon(const Config& conf, const Options& opt, int usb_rails) {
  const std::string pid_file = kestrun::sys_path(kPidFile);
  if (kestrun::refuse_second_start(pid_file, "panelctl", stdout)) return 1;
  kestrun::log_open("panelctl");
  kestrun::SignalPipe signals;
  signals.open({SIGTERM});
  kestrun::on_illegal_exit_removing({pid_file});
  if (!opt.foreground) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
      kestrun::log_msg(LOG_ERR, "Daemon fork fail\n");
      return 1;
    }
    if (pid > 0) return 0;
    // Traces (-d) keep the terminal; otherwise nothing reaches it any more.
    if ((opt.debug >= 0 ? opt.debug : conf.debug) <= 0) {
      setsid();
      kestrun::reopen_std_on_devnull();
    }
  }
  watch_loop(conf, opt, usb_rails, signals);
}

}  // namespace panelctl
