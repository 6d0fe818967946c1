// Confinement for tests that run the power daemon or its sequences for real:
// a user namespace whose root is an unprivileged host user (65534; uid 1000
// inside is host 65533), with its own mount, pid and network namespaces. A
// remount, swapoff, pivot or reboot there fails in the kernel or stays inside,
// and files outside the test tree cannot be written.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pt {

inline constexpr uid_t kHostRootOfNamespace = 65534;

// Where a termination signal is passed on to (one per process).
inline pid_t g_forward_to = -1;
inline void forward_signal(int sig) {
  if (g_forward_to > 0) kill(g_forward_to, sig);
}
inline void forward_termination(pid_t to) {
  g_forward_to = to;
  struct sigaction sa {};
  sa.sa_handler = forward_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

inline bool write_map(pid_t pid, const char* file, const char* text) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  close(fd);
  return ok;
}

inline void loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
  if (ioctl(fd, SIOCGIFFLAGS, &req) == 0) {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &req);
  }
  close(fd);
}

// Starts argv confined, standard output and error appended to `out_path`. The
// returned pid (a host pid) is a process inside the new network namespace: move
// interfaces there with `ip link set IF netns PID`. Its exit status is the
// command's. -1 when the namespaces cannot be made.
inline pid_t confine_spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& out_path) {
  int up[2], down[2];
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    char c = 'u';
    if (out < 0 || unshare(CLONE_NEWUSER) != 0) _exit(120);
    if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(121);
    if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) _exit(122);
    if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET) != 0) _exit(123);
    if (mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(124);
    loopback_up();
    c = 'n';
    if (write(up[1], &c, 1) != 1) _exit(125);
    const pid_t init = fork();
    if (init == 0) {
      // Process 1 of the namespace: a fresh /proc, then the command as its child.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
      const pid_t cmd = fork();
      if (cmd == 0) {
        dup2(out, 1);
        dup2(out, 2);
        const int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        for (const auto& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(strdup(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
      }
      forward_termination(cmd);
      int status = 0;
      for (;;) {
        const pid_t w = wait(&status);
        if (w == cmd) break;
        if (w < 0 && errno != EINTR) _exit(126);
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    forward_termination(init);
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(up[1]);
  close(down[0]);
  char c = 0;
  bool ok = read(up[0], &c, 1) == 1;
  const std::string ids = "0 " + std::to_string(kHostRootOfNamespace) + " 1\n1000 " +
                          std::to_string(kHostRootOfNamespace - 1) + " 1\n";
  ok = ok && write_map(pid, "uid_map", ids.c_str()) && write_map(pid, "gid_map", ids.c_str());
  if (ok) ok = write(down[1], "g", 1) == 1 && read(up[0], &c, 1) == 1;
  close(up[0]);
  close(down[1]);
  if (!ok) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Asks the confined command to end (SIGTERM reaches it through the namespace's
// process 1) and waits for it.
inline int confine_stop(pid_t pid, int timeout_ms = 20000);

// Waits for a confined run; its exit code, or -1 after `timeout_ms` (it is then killed).
inline int confine_wait(pid_t pid, int timeout_ms = 20000) {
  for (int waited = 0;; waited += 5) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (waited >= timeout_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    usleep(5000);
  }
}

inline int confine_stop(pid_t pid, int timeout_ms) {
  kill(pid, SIGTERM);
  return confine_wait(pid, timeout_ms);
}

}  // namespace pt
