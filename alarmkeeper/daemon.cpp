#include "daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "event.h"
#include "keeper.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/daemon.h"
#include "kestrun/base/daemon_start.h"
#include "kestrun/base/fatal.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "kestrun/base/signals.h"
#include "system_io.h"

namespace alarmkeeper {
namespace {

constexpr const char* kName = "alarmkeeper";
constexpr const char* kVersion = "ver.1.01";
constexpr size_t kReadSize = 128;

// What the way out removes.
struct Files {
  std::string pid_file;
  std::string fifo;
  bool fifo_ours = false;
};
Files g_files;

// The one way out: on TERM (sig > 0) or when the FIFO cannot be made.
[[noreturn]] void exit_handler(int sig) {
  kestrun::log_msg(LOG_INFO, "exit.: sig=%d\n", sig);
  closelog();
  kestrun::pidfile_remove(g_files.pid_file);
  if (g_files.fifo_ours) unlink(g_files.fifo.c_str());
  std::fflush(stdout);
  std::exit(0);
}

void take_signals(kestrun::SignalPipe& signals) {
  for (int sig : signals.take())
    if (sig == SIGTERM) exit_handler(sig);
}

void say_and_log(int priority, const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  kestrun::log_msg(priority, "%s", text.c_str());
}

// A FIFO left by an earlier run is replaced by a fresh one of our own; anything
// else at the name is refused.
bool create_fifo() {
  const char* path = g_files.fifo.c_str();
  struct stat st {};
  if (lstat(path, &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) {
      say_and_log(LOG_ERR, std::string(kName) + " : " + kEventFifo + " exists and is not a FIFO\n");
      return false;
    }
    if (unlink(path) != 0) return false;
  }
  if (mkfifo(path, 0600) != 0) return false;
  g_files.fifo_ours = true;
  return true;
}

// The reading end, opened without waiting for a writer so that the loop can also
// watch for signals. Returns -1 when it cannot be opened or is not our FIFO.
int open_fifo() {
  int fd = open(g_files.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void handle_bytes(Keeper& k, KeeperIo& io, LineBuffer& buffer, std::string_view bytes) {
  kestrun::log_msg(LOG_INFO, "read:[%.*s] len=%d", static_cast<int>(bytes.size()), bytes.data(),
                   static_cast<int>(bytes.size()));
  std::vector<std::string> lines = buffer.feed(bytes);
  if (lines.empty()) return;
  int result = kDone;
  for (const std::string& line : lines) {
    say_and_log(LOG_INFO, std::string(kName) + "> pChar = " + line + "\n");
    result = process_line(k, line, io);
  }
  if (result == kSleeping) say_and_log(LOG_INFO, "alarmkeeper is sleeping\n");
  else kestrun::log_msg(LOG_INFO, "got %d\n", result);
}

// Reads events until each writer closes. A partial last line waits in the buffer
// for the rest; and the next reading end is opened before the last one closes, so
// the FIFO never lacks a reader and nothing a writer sends in between is lost.
[[noreturn]] void serve(Keeper& k, KeeperIo& io, kestrun::SignalPipe& signals) {
  LineBuffer buffer;
  int fd = -1;
  bool got_any = false;
  for (;;) {
    if (fd < 0) {
      kestrun::log_msg(LOG_DEBUG, "fifo open+++\n");
      fd = open_fifo();
      if (fd < 0) {
        kestrun::log_msg(LOG_INFO, "Not to wait for cmd!\n");
        if (kestrun::wait_readable(signals.fd(), 1)) take_signals(signals);
        continue;
      }
      kestrun::log_msg(LOG_DEBUG, "fifo open+---\n");
      std::printf("%s>waiting for cmd... \n", kName);
      std::fflush(stdout);
      kestrun::log_msg(LOG_INFO, "%s >waiting for cmd...\n", kName);
      got_any = false;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) take_signals(signals);
    if (fds[0].revents == 0) continue;
    char buf[kReadSize];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got_any = true;
      handle_bytes(k, io, buffer, std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      if (!got_any) kestrun::log_msg(LOG_INFO, "Not to count of fifo\n");
      const int next = open_fifo();
      close(fd);
      fd = next;
      got_any = false;
      if (fd >= 0) {
        std::printf("%s>waiting for cmd... \n", kName);
        std::fflush(stdout);
      }
    }
  }
}

}  // namespace

int run_daemon(const DaemonOptions& opt) {
  g_files.pid_file = kestrun::sys_path(kPidFile);
  g_files.fifo = kestrun::sys_path(kEventFifo);
  kestrun::log_open(kName);
  kestrun::SignalPipe signals;
  signals.open({SIGTERM});
  signal(SIGPIPE, SIG_IGN);  // a reader of the administration FIFO may go away
  kestrun::on_illegal_exit_removing({g_files.pid_file});
  if (kestrun::refuse_second_start(g_files.pid_file, kName, stdout)) return 1;

  if (!opt.foreground) {
    if (chdir("/") != 0) return 1;
    kestrun::reopen_std_on_devnull();
    pid_t pid = fork();
    if (pid < 0) {
      kestrun::log_msg(LOG_ERR, "Daemon fork fail\n");
      return 1;
    }
    if (pid > 0) return 0;
    kestrun::log_open(kName);
    kestrun::log_msg(LOG_INFO, "%s-%s started\n", kName, kVersion);
    if (setsid() < 0) {
      kestrun::log_msg(LOG_ERR, "setsid(2) failed.");
      return 1;
    }
  }

  kestrun::pidfile_write(g_files.pid_file, getpid(), false);
  unlink(kestrun::sys_path(kOldLog).c_str());
  if (!create_fifo()) {
    say_and_log(LOG_ERR, std::string(kName) + " : ** FIFO create failed.\n");
    exit_handler(0);
  }
  kestrun::on_illegal_exit_removing({g_files.pid_file, g_files.fifo});
  std::printf("FIFO Created\n");
  std::fflush(stdout);

  Keeper keeper;
  SystemIo io;
  if (opt.reload) reload_status(keeper, io);
  serve(keeper, io, signals);
}

}  // namespace alarmkeeper
