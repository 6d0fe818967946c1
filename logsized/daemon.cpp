// Options, the daemon loop and its stop.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "kestrun/base/cli.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/daemon.h"
#include "kestrun/base/fatal.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "kestrun/base/signals.h"
#include "logsized.h"

namespace logsized {
namespace {

struct Options {
  bool one_shot = false;
  bool foreground = false;
  bool help = false;
  bool version = false;
  bool bad = false;  // an unknown option or a bad value: named on standard error, no daemon
};

// Stops at the first refused word, so that it is named once.
Options parse_options(int argc, char** argv) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'H'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  Options o;
  opterr = 0;
  int c;
  while (!o.bad && (c = getopt_long(argc, argv, ":ond:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'o':
        o.one_shot = true;
        break;
      case 'n':
        o.foreground = true;
        debug_out_to_stdout = 1;
        break;
      case 'd':
        if (!kestrun::parse_int(optarg, &debug, 0)) {
          kestrun::complain_bad_value(kName, "debug level", optarg, "a number");
          o.bad = true;
        }
        break;
      case 'H':
        o.help = true;
        return o;
      case 'V':
        o.version = true;
        return o;
      case ':':
        kestrun::complain_missing_value(kName, optopt);
        o.bad = true;
        break;
      default:
        kestrun::complain_unknown_option(kName, optopt, argv, optind);
        o.bad = true;
        break;
    }
  }
  if (!o.bad && optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", kName, argv[optind]);
    o.bad = true;
  }
  return o;
}

void print_usage() {
  std::printf(
      "Usage: %s [-o] [-n] [-d LEVEL]\n"
      "Keeps /var/log within size.\n"
      "  -o         one scan, then exit\n"
      "  -n         stay in the foreground, messages on standard output too\n"
      "  -d LEVEL   more messages (1 progress, 2 sizes, 3 lists, 11 and 12 every file)\n"
      "  --help     print this text\n"
      "  --version  print the version\n",
      kName);
}

// The pid in decimal, without a line end.
void write_pid_file() { kestrun::pidfile_write(kestrun::sys_path(kPidFile), getpid(), false); }

[[noreturn]] void clean_exit(int sig) {
  announce(LOG_INFO, "exit.: sig=%d\n", sig);
  closelog();
  kestrun::pidfile_remove(kestrun::sys_path(kPidFile));
  std::exit(0);
}

// The path of the pid file, ready before a fault needs it.
std::string g_pid_path;

void last_words(int sig) {
  kestrun::log_msg(LOG_INFO, "exit.: sig=%d\n", sig);
  unlink(g_pid_path.c_str());
}

// One scan of /var/log and the dump of what it found.
void scan_once(Lists& lists) {
  CheckSizeUnwatchedLog(lists, kLogDir);
  write_dump(lists);
}

[[noreturn]] void daemon_loop(kestrun::SignalPipe* signals) {
  write_pid_file();
  kestrun::log_open(kName);
  announce(LOG_INFO, "%s-%s started\n", kName, kVersion);
  Lists lists;
  if (!LogSizedSub_SetupLogWatched(lists) || !LogSizedSub_SetupFilter(lists)) {
    kestrun::pidfile_remove(kestrun::sys_path(kPidFile));
    std::exit(1);
  }
  for (;;) {
    say(kProgress, "Doing daemon process\n");
    scan_once(lists);
    if (signals == nullptr) {
      kestrun::sleep_seconds(kScanSeconds);
      continue;
    }
    if (kestrun::wait_readable(signals->fd(), kScanSeconds))
      for (int sig : signals->take())
        if (sig == SIGTERM) clean_exit(sig);
  }
}

}  // namespace

int run(int argc, char** argv) {
  const Options opts = parse_options(argc, argv);
  if (opts.bad) return 1;
  if (opts.help) {
    print_usage();
    return 0;
  }
  if (opts.version) {
    std::printf("%s %s\n", kName, kVersion);
    return 0;
  }
  if (opts.one_shot) {
    kestrun::log_open(kName);
    Lists lists;
    // The scan runs even when the rotation configuration cannot be read.
    LogSizedSub_SetupLogWatched(lists);
    LogSizedSub_SetupFilter(lists);
    scan_once(lists);
    return 0;
  }
  if (opts.foreground) daemon_loop(nullptr);

  kestrun::SignalPipe signals;
  if (!signals.open({SIGTERM})) return 1;
  g_pid_path = kestrun::sys_path(kPidFile);
  kestrun::on_illegal_exit(last_words);
  if (pid_t owner = kestrun::pidfile_owner(g_pid_path); owner > 0) {
    std::printf("pid(%d) is exist\n", static_cast<int>(owner));
    std::printf("panelmon already running\n");
    return 1;
  }
  if (chdir("/") != 0) return 1;
  std::fflush(stdout);
  kestrun::reopen_std_on_devnull();
  const pid_t pid = fork();
  if (pid < 0) {
    kestrun::log_open(kName);
    kestrun::log_msg(LOG_ERR, "Daemon fork fail\n");
    return 1;
  }
  if (pid > 0) return 0;
  if (setsid() < 0) {
    kestrun::log_open(kName);
    kestrun::log_msg(LOG_ERR, "setsid(2) failed.");
    return 1;
  }
  daemon_loop(&signals);
}

}  // namespace logsized
