#include "kestrun/base/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kestrun/base/paths.h"

namespace kestrun {
namespace {

// Everything the child needs is prepared before fork(), so the child only calls
// async-signal-safe functions.
struct Prepared {
  std::string path;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

extern "C" char** environ;

// A bare tool name looked up through the PATH the tool will run with.
std::string find_in_path(const std::string& name, const RunSpec& spec) {
  const char* path = std::getenv("PATH");
  for (const std::string& e : spec.env)
    if (e.compare(0, 5, "PATH=") == 0) path = e.c_str() + 5;
  std::string_view dirs(path != nullptr ? path : "/usr/bin:/bin");
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return name;  // not found: execve fails and the child exits 127
}

Prepared prepare(const RunSpec& spec) {
  Prepared p;
  const std::string& tool = spec.argv.front();
  if (tool.find('/') == std::string::npos) p.path = find_in_path(tool, spec);
  else p.path = spec.host_tool ? tool : sys_path(tool);
  for (const std::string& a : spec.argv) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  // The environment, with the caller's entries replacing any of the same name.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view cur(*e);
    std::string_view name = cur.substr(0, cur.find('='));
    bool replaced = false;
    for (const std::string& add : spec.env)
      if (add.size() > name.size() && add.compare(0, name.size(), name) == 0 && add[name.size()] == '=')
        replaced = true;
    if (!replaced) p.envp.push_back(*e);
  }
  for (const std::string& add : spec.env) p.envp.push_back(const_cast<char*>(add.c_str()));
  p.envp.push_back(nullptr);
  return p;
}

// Descriptors the caller opened without O_CLOEXEC (sockets of a daemon, say) must
// not reach the tool. They are marked close-on-exec rather than closed, so that
// whatever runs us (an emulator, a sanitizer runtime) keeps its own until the exec.
void close_from(int lowest) {
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = lowest; fd < max; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void exec_child(const Prepared& p, int in_fd, int out_fd, int err_fd) {
  // Default dispositions: a daemon's ignored SIGPIPE or blocked signals must not leak.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (in_fd >= 0 && in_fd != 0) dup2(in_fd, 0);
  if (out_fd >= 0 && out_fd != 1) dup2(out_fd, 1);
  if (err_fd >= 0 && err_fd != 2) dup2(err_fd, 2);
  close_from(3);
  execve(p.path.c_str(), p.argv.data(), p.envp.data());
  _exit(127);
}

int open_devnull(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

}  // namespace

RunSpec shell_command(const std::string& text) {
  RunSpec spec;
  spec.argv = {"/bin/sh", "-c", text};
  spec.host_tool = true;
  return spec;
}

int wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

int exit_code(int wait_status) {
  if (wait_status < 0 || !WIFEXITED(wait_status)) return -1;
  return WEXITSTATUS(wait_status);
}

int run_tool(const RunSpec& spec) {
  if (spec.argv.empty()) return -1;
  Prepared p = prepare(spec);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int null_fd = open_devnull(O_RDWR);
  if (null_fd < 0) return -1;
  auto close_all = [&] {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], null_fd})
      if (fd >= 0) close(fd);
  };
  if ((spec.input != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (spec.output != nullptr && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (spec.errors != nullptr && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    close_all();
    return -1;
  }

  int child_in = spec.input != nullptr ? in_pipe[0] : null_fd;
  int child_out = spec.output != nullptr ? out_pipe[1] : spec.output_fd;
  int child_err = -1;
  if (spec.errors != nullptr) child_err = err_pipe[1];
  else if (spec.discard_stderr) child_err = null_fd;
  else if (spec.stderr_to_output && child_out >= 0) child_err = child_out;

  pid_t pid = fork();
  if (pid < 0) {
    close_all();
    return -1;
  }
  if (pid == 0) exec_child(p, child_in, child_out, child_err);

  for (int* fd : {&null_fd, &in_pipe[0], &out_pipe[1], &err_pipe[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  // Feed the input and collect the output together, so neither side can block the other.
  // A tool that exits without reading its input must not kill us with SIGPIPE.
  struct sigaction ignore_pipe {}, old_pipe {};
  ignore_pipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore_pipe, &old_pipe);
  size_t written = 0;
  if (spec.input != nullptr && spec.input->empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  if (in_pipe[1] >= 0) fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  struct Sink {
    int* fd;
    std::string* to;
  };
  const Sink sinks[2] = {{&out_pipe[0], spec.output}, {&err_pipe[0], spec.errors}};
  while (in_pipe[1] >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    for (const Sink& s : sinks)
      if (*s.fd >= 0) fds[n++] = {*s.fd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], spec.input->data() + written, spec.input->size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == spec.input->size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      for (const Sink& s : sinks) {
        if (fds[i].fd != *s.fd) continue;
        char buf[4096];
        ssize_t r = read(*s.fd, buf, sizeof buf);
        if (r > 0) {
          s.to->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(*s.fd);
          *s.fd = -1;
        }
      }
    }
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);
  close_all();
  return wait_child(pid);
}

Spawned spawn_reader(const RunSpec& spec) {
  Spawned s;
  if (spec.argv.empty()) return s;
  Prepared p = prepare(spec);
  int out_pipe[2];
  int null_fd = open_devnull(O_RDWR);
  if (null_fd < 0) return s;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(null_fd);
    return s;
  }
  pid_t pid = fork();
  if (pid == 0) exec_child(p, null_fd, out_pipe[1], spec.discard_stderr ? null_fd : -1);
  close(null_fd);
  close(out_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    return s;
  }
  s.pid = pid;
  s.out_fd = out_pipe[0];
  return s;
}

pid_t spawn_tool(const RunSpec& spec) {
  if (spec.argv.empty()) return -1;
  Prepared p = prepare(spec);
  int null_fd = open_devnull(O_RDWR);
  if (null_fd < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) exec_child(p, null_fd, spec.output_fd, spec.discard_stderr ? null_fd : -1);
  close(null_fd);
  return pid < 0 ? -1 : pid;
}

}  // namespace kestrun
