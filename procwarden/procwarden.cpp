// Start-up and the rounds.
#include <fcntl.h>
#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "kestrun/base/cli.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/daemon.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "kestrun/base/run.h"
#include "procwarden.h"

namespace procwarden {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool exists(const std::string& appliance_path) {
  struct stat st {};
  return stat(kestrun::sys_path(appliance_path).c_str(), &st) == 0;
}

// Waits for a start command, a bounded time: a command that never returns must
// not stop the watching of the others.
bool wait_bounded(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Opens the list for one round; null (with the message) when it cannot be used.
std::unique_ptr<FILE, FileCloser> open_list(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::printf("file %s open fail.\n", path.c_str());
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !list_is_safe(st)) {
    close(fd);
    std::printf("file %s is not safe: not owned by root or writable by others.\n", path.c_str());
    kestrun::log_msg(LOG_ERR, "file %s is not safe: not owned by root or writable by others.", path.c_str());
    return nullptr;
  }
  std::unique_ptr<FILE, FileCloser> fp(fdopen(fd, "r"));
  if (!fp) close(fd);
  return fp;
}

}  // namespace

void Watchdog::reap_starts() {
  std::erase_if(starting_, [](const Starting& s) {
    int status = 0;
    pid_t r = waitpid(s.pid, &status, WNOHANG);
    return r == s.pid || r < 0;
  });
}

bool Watchdog::start_running(const std::string& pidfile) const {
  return std::any_of(starting_.begin(), starting_.end(), [&](const Starting& s) { return s.pidfile == pidfile; });
}

void Watchdog::check(const WatchEntry& e) {
  if (!exists(e.program) || alive(e.pidfile)) return;
  if (start_running(e.pidfile)) {
    kestrun::debug_print("start of [%s] still running\n", e.pidfile.c_str());
    return;
  }
  kestrun::log_msg(LOG_INFO, "pid [%s] does not exist", e.pidfile.c_str());
  std::printf("pid [%s] does not exist\n", e.pidfile.c_str());
  std::fflush(stdout);
  kestrun::debug_print("pidfile:[%s] command:[%s]\n", e.pidfile.c_str(), e.command.c_str());
  pid_t pid = kestrun::spawn_tool(kestrun::shell_command(e.command));
  if (pid < 0) return;
  if (!wait_bounded(pid)) {
    kestrun::log_msg(LOG_NOTICE, "start command of [%s] did not return; watching goes on", e.pidfile.c_str());
    starting_.push_back({e.pidfile, pid});
  }
}

bool Watchdog::round() {
  reap_starts();
  auto fp = open_list(list_path_);
  if (!fp) return false;
  size_t index = 0;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, fp.get())) > 0) {
    std::string_view text(line, static_cast<size_t>(len));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    kestrun::debug_print("read:[%.*s]\n", static_cast<int>(text.size()), text.data());
    // Longer lines do not belong to the list's format: never cut one into pieces that could run.
    if (text.size() > kMaxLine) continue;
    std::optional<WatchEntry> e = parse_watch_line(text);
    if (!e) continue;
    if (index >= kMaxWatched) break;
    int& counter = counters_[index++];
    kestrun::debug_print("pid=[%s] act=[%s]\n", e->pidfile.c_str(), e->command.c_str());
    kestrun::debug_print("interval=[%d] elasped time=[%d]\n", e->interval, counter);
    if (check_due(e->interval, counter)) check(*e);
  }
  std::free(line);
  return true;
}

void Watchdog::run() {
  while (round()) kestrun::sleep_seconds(kRoundSeconds);
}

namespace {

constexpr char kUsage[] =
    "usage: procwarden [-f] [-d]... [-a LIST]\n"
    "Restarts the daemons of the watch list (default /var/run/procwarden.list) that died.\n"
    "  -f         stay in the foreground\n"
    "  -d         print traces (more with each -d)\n"
    "  -a LIST    the watch list to read\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

struct Options {
  bool foreground = false;
  int level = 0;
  const char* list = nullptr;
  bool help = false;
  bool version = false;
};

// The whole command line is checked before the watchdog says or starts
// anything: a refused option starts nothing.
bool parse_options(int argc, char** argv, Options* o) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'H'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":fda:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f':
        o->foreground = true;
        break;
      case 'd':
        ++o->level;
        break;
      case 'a':
        o->list = optarg;
        break;
      case 'H':
        o->help = true;
        return true;
      case 'V':
        o->version = true;
        return true;
      case ':':
        kestrun::complain_missing_value("procwarden", optopt);
        return false;
      default:
        kestrun::complain_unknown_option("procwarden", optopt, argv, optind);
        return false;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "procwarden: unexpected argument '%s'\n", argv[optind]);
    return false;
  }
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  Options opts;
  if (!parse_options(argc, argv, &opts)) return 255;
  if (opts.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (opts.version) {
    std::printf("procwarden %s\n", kVersion);
    return 0;
  }
  kestrun::log_open("procwarden");
  std::printf("procwarden Ver.%s\n", kVersion);
  std::fflush(stdout);
  kestrun::log_msg(LOG_NOTICE, "procwarden ver.%s", kVersion);
  const std::string pid_path = kestrun::sys_path(kPidFile);
  if (alive(kPidFile)) {
    std::puts("pid exist");
    return 1;
  }
  const bool foreground = opts.foreground;
  const int level = opts.level;
  std::string list = kestrun::sys_path(kDefaultList);
  if (opts.list != nullptr) {
    list = opts.list;
    std::printf("watch list file : %s\n", opts.list);
  }
  kestrun::debug_set(level, stdout);
  std::fflush(stdout);
  if (!foreground) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::fputs("fork(2) failed.\n", stderr);
      return 255;
    }
    if (pid > 0) return 0;
    if (chdir("/") != 0) return 1;
    kestrun::reopen_std_on_devnull();
    if (setsid() < 0) {
      kestrun::log_msg(LOG_ERR, "setsid(2) failed.");
      return 1;
    }
  }
  kestrun::debug_print("pid=%d\n", static_cast<int>(getpid()));
  struct stat st {};
  if (stat(kestrun::sys_path(kRunDir).c_str(), &st) != 0) {
    kestrun::log_msg(LOG_NOTICE, "folder(/var/run) does not exist.");
  } else if (!kestrun::pidfile_write(pid_path, getpid())) {
    kestrun::log_msg(LOG_NOTICE, "could not create %s file", kPidFile);
  }
  Watchdog(list).run();
  kestrun::pidfile_remove(pid_path);
  closelog();
  return 0;
}

}  // namespace procwarden
