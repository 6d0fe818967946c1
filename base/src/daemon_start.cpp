#include "kestrun/base/daemon_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/log.h"

namespace kestrun {

PidFileProbe pidfile_probe(const std::string& path) {
  PidFileProbe p;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return p;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return p;
  p.had_text = true;
  long v = std::strtol(buf, nullptr, 10);
  if (v <= 0 || v > 0x3fffffff) return p;
  p.pid = static_cast<pid_t>(v);
  p.alive = kill(p.pid, 0) == 0 || errno == EPERM;
  return p;
}

bool refuse_second_start(const std::string& path, const char* name, FILE* out) {
  PidFileProbe p = pidfile_probe(path);
  if (p.alive) {
    std::fprintf(out, "pid(%d) is exist\n", static_cast<int>(p.pid));
    std::fprintf(out, "%s already running\n", name);
    std::fflush(out);
    return true;
  }
  if (p.had_text) std::fprintf(out, "pid(%d) is not exist\n", static_cast<int>(p.pid));
  std::fflush(out);
  return false;
}

bool pidfile_write_bare(const std::string& path, pid_t pid) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(pid));
  bool ok = write(fd, buf, static_cast<size_t>(len)) == len;
  return close(fd) == 0 && ok;
}

namespace {

// Prepared before any fault, so the handler allocates nothing.
constexpr size_t kMaxFaultFiles = 4;
constexpr size_t kMaxFaultPath = 512;
char g_fault_files[kMaxFaultFiles][kMaxFaultPath];
size_t g_fault_count = 0;

extern "C" void on_fault(int sig) {
  log_msg(LOG_EMERG, "Illigal exit.: sig=%d\n", sig);
  for (size_t i = 0; i < g_fault_count; ++i) unlink(g_fault_files[i]);
  _exit(0);
}

}  // namespace

void fault_exit_install(const std::vector<std::string>& remove_on_fault) {
  g_fault_count = 0;
  for (const std::string& f : remove_on_fault) {
    if (g_fault_count == kMaxFaultFiles || f.size() >= kMaxFaultPath) continue;
    std::memcpy(g_fault_files[g_fault_count], f.c_str(), f.size() + 1);
    ++g_fault_count;
  }
  struct sigaction sa {};
  sa.sa_handler = on_fault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(SA_RESETHAND);  // a fault inside the handler ends the process
  sigaction(SIGILL, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
}

}  // namespace kestrun
