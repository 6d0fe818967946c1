#include "kestrun/base/pidfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
  char* end = nullptr;
  long v = std::strtol(buf, &end, 10);
  if (end == buf || v <= 0 || v > 0x3fffffff) return p;
  p.pid = static_cast<pid_t>(v);
  p.alive = kill(p.pid, 0) == 0 || errno == EPERM;
  return p;
}

pid_t pidfile_owner(const std::string& path) {
  PidFileProbe p = pidfile_probe(path);
  return p.alive ? p.pid : 0;
}

bool pidfile_write(const std::string& path, pid_t pid, bool line_end) {
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, line_end ? "%d\n" : "%d", static_cast<int>(pid));
  std::string tmp = path + "_tmpXXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0 && write(fd, buf, static_cast<size_t>(len)) == len;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

void pidfile_remove(const std::string& path) { unlink(path.c_str()); }

}  // namespace kestrun
