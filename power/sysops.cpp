#include "sysops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"

namespace sleepwarden {
namespace {

// Resolved before the alarm can fire: the handler itself only forks and executes.
char g_reboot_path[4096];

// The resume guard. A hung step blocks the sequence, so this cannot be handed
// to a loop: it starts the reboot with async-signal-safe calls only and ends the
// program.
void reboot_on_alarm(int) {
  const pid_t pid = fork();
  if (pid == 0) {
    char* const argv[] = {g_reboot_path, nullptr};
    execv(g_reboot_path, argv);
    _exit(127);
  }
  if (pid > 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  _exit(1);
}

std::vector<std::string> shell_argv(const std::string& text, const std::vector<std::string>& paths) {
  std::vector<std::string> argv{"/bin/sh", "-c", text, "sh"};
  for (const auto& p : paths) argv.push_back(kestrun::sys_path(p));
  return argv;
}

}  // namespace

int RealOps::mount(const std::string& source, const std::string& target, const std::string& fstype) {
  return ::mount(kestrun::sys_path(source).c_str(), kestrun::sys_path(target).c_str(), fstype.c_str(), 0, nullptr);
}

int RealOps::remount(const std::string& source, const std::string& target, bool read_only) {
  unsigned long flags = MS_REMOUNT;
  if (read_only) flags |= MS_RDONLY;
  return ::mount(kestrun::sys_path(source).c_str(), kestrun::sys_path(target).c_str(), nullptr, flags, nullptr);
}

int RealOps::umount(const std::string& target) { return ::umount(kestrun::sys_path(target).c_str()); }

int RealOps::swapoff(const std::string& device) { return ::swapoff(kestrun::sys_path(device).c_str()); }

int RealOps::chdir(const std::string& dir) { return ::chdir(kestrun::sys_path(dir).c_str()); }

int RealOps::pivot_root(const std::string& new_root, const std::string& put_old) {
  return static_cast<int>(
      syscall(SYS_pivot_root, kestrun::sys_path(new_root).c_str(), kestrun::sys_path(put_old).c_str()));
}

int RealOps::chroot(const std::string& dir) { return ::chroot(kestrun::sys_path(dir).c_str()); }

int RealOps::signal_init(int sig) { return ::kill(1, sig); }

int RealOps::pause_seconds(unsigned seconds) {
  struct timespec ts {static_cast<time_t>(seconds), 0};
  while (nanosleep(&ts, &ts) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

void RealOps::sync() { ::sync(); }

int RealOps::reopen_console() {
  std::fflush(nullptr);
  const int fd = open(kestrun::sys_path("/dev/console").c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  for (int std_fd = 0; std_fd < 3; ++std_fd) dup2(fd, std_fd);
  if (fd > 2) close(fd);
  return 0;
}

int RealOps::run(const std::vector<std::string>& argv) {
  kestrun::RunSpec spec;
  spec.argv = argv;
  return kestrun::run_tool(spec);
}

int RealOps::shell(const std::string& text, const std::vector<std::string>& paths) {
  kestrun::RunSpec spec;
  spec.argv = shell_argv(text, paths);
  spec.host_tool = true;
  return kestrun::run_tool(spec);
}

int RealOps::shell_read(const std::string& text, const std::vector<std::string>& paths, std::string* out,
                        size_t max) {
  kestrun::RunSpec spec;
  spec.argv = shell_argv(text, paths);
  spec.host_tool = true;
  std::string all;
  spec.output = &all;
  const int status = kestrun::run_tool(spec);
  if (status == -1) return -1;
  *out = all.substr(0, max);
  return status;
}

void RealOps::arm_reboot_alarm(unsigned seconds) {
  std::snprintf(g_reboot_path, sizeof g_reboot_path, "%s", kestrun::sys_path("/sbin/reboot").c_str());
  struct sigaction sa {};
  sa.sa_handler = reboot_on_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

void RealOps::reboot_now() { reboot_on_alarm(SIGALRM); }

void RealOps::disarm_alarm() {
  alarm(0);
  signal(SIGALRM, SIG_DFL);
}

}  // namespace sleepwarden
