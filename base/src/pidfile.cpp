#include "kestrun/base/pidfile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kestrun {

pid_t pidfile_owner(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end == buf || pid <= 0 || pid > 0x3fffffff) return 0;
  // kill(pid, 0) probes without disturbing the process (a stopped one stays stopped).
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return static_cast<pid_t>(pid);
  return 0;
}

namespace {

bool write_pid(const std::string& path, pid_t pid, const char* format) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, format, static_cast<int>(pid));
  bool ok = write(fd, buf, static_cast<size_t>(len)) == len;
  return close(fd) == 0 && ok;
}

}  // namespace

bool pidfile_write(const std::string& path, pid_t pid) { return write_pid(path, pid, "%d\n"); }

bool pidfile_write_bare(const std::string& path, pid_t pid) { return write_pid(path, pid, "%d"); }

void pidfile_remove(const std::string& path) { unlink(path.c_str()); }

}  // namespace kestrun
