#include "kestrun/base/daemon.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrun {

void reopen_std_on_devnull() {
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) return;
  for (int std_fd = 0; std_fd <= 2; ++std_fd) dup2(fd, std_fd);
  if (fd > 2) close(fd);
}

}  // namespace kestrun
