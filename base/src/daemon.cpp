#include "kestrun/base/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestrun/base/paths.h"

namespace kestrun {
namespace {

// Opens `path` when it is a character device (a planted file or link to one
// would keep what the daemon prints).
int open_null(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool reopen_std_on_devnull() {
  std::fflush(stdout);
  std::fflush(stderr);
  int fd = open_null(sys_path("/dev/null"));
  if (fd < 0) fd = open_null("/dev/null");
  if (fd < 0) return false;
  // dup2 leaves the copies without close-on-exec, so started tools inherit them.
  for (int std_fd = 0; std_fd <= 2; ++std_fd) dup2(fd, std_fd);
  if (fd > 2) close(fd);
  else fcntl(fd, F_SETFD, 0);  // one of the three itself: keep it across exec
  return true;
}

}  // namespace kestrun
