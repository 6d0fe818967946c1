#include "kestrun/base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kestrun {

bool read_file(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  out->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int err = errno;
    close(fd);
    errno = err;
    return n == 0;
  }
}

int create_nofollow(const std::string& path, mode_t mode) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
}

int create_fresh(const std::string& path, mode_t mode) {
  unlink(path.c_str());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// How a replaced file's mode is chosen.
enum class ModeRule { kKeepOld, kFixed };

int replace(const std::string& path, std::string_view data, mode_t mode, ModeRule rule, ReplaceStep* failed_at,
            bool durable) {
  auto step = [&](ReplaceStep s) {
    if (failed_at != nullptr) *failed_at = s;
  };
  std::string dir = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);

  std::vector<char> tmpl(path.begin(), path.end());
  for (char c : std::string_view("_tmpXXXXXX")) tmpl.push_back(c);
  tmpl.push_back('\0');
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    step(ReplaceStep::kCreate);
    return -errno;
  }
  step(ReplaceStep::kWrite);
  const std::string tmp(tmpl.data());

  auto fail = [&](int err) {
    close(fd);
    unlink(tmp.c_str());
    return -err;
  };

  struct stat old {};
  if (rule == ModeRule::kFixed) {
    if (fchmod(fd, mode) != 0) return fail(errno);
  } else if (stat(path.c_str(), &old) == 0) {
    if (fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    // Keep the owner too where we may (as root); otherwise the file stays ours.
    [[maybe_unused]] int owner_kept = fchown(fd, old.st_uid, old.st_gid);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, mode & ~mask) != 0) return fail(errno);
  }

  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (durable && fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return -err;
  }
  step(ReplaceStep::kRename);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return -err;
  }
  if (!durable) return 0;
  // The rename itself must survive a power cut too.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

}  // namespace

int replace_file(const std::string& path, std::string_view data, mode_t mode_if_new, ReplaceStep* failed_at) {
  return replace(path, data, mode_if_new, ModeRule::kKeepOld, failed_at, true);
}

int replace_file_mode(const std::string& path, std::string_view data, mode_t mode, ReplaceStep* failed_at) {
  return replace(path, data, mode, ModeRule::kFixed, failed_at, true);
}

int replace_status_file(const std::string& path, std::string_view data, mode_t mode_if_new) {
  return replace(path, data, mode_if_new, ModeRule::kKeepOld, nullptr, false);
}

}  // namespace kestrun
