#include "kestrun/base/private_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrun {

PrivateFile read_private_file(const std::string& path, size_t max, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? PrivateFile::kMissing : PrivateFile::kNotPrivate;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return PrivateFile::kNotPrivate;
  }
  text->assign(max, '\0');
  size_t got = 0;
  while (got < max) {
    const ssize_t n = read(fd, text->data() + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // What lies beyond the text is wiped, not merely cut off.
  explicit_bzero(text->data() + got, max - got);
  text->resize(got);
  return PrivateFile::kOk;
}

}  // namespace kestrun
