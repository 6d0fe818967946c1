#include "store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestrun/base/paths.h"

namespace kestrun::feat {
namespace {

constexpr uint64_t kDefaultAreaLength = 4096;

// The hexadecimal number on the first line of a board driver file; false when the
// file cannot be opened.
bool read_hex_file(const char* abs_path, uint64_t* value) {
  FILE* f = std::fopen(sys_path(abs_path).c_str(), "re");
  if (f == nullptr) return false;
  char line[128] = {};
  if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  std::fclose(f);
  *value = std::strtoull(line, nullptr, 16);
  return true;
}

// The size of a block device from the kernel, of a file from its length. On
// failure errno and the failed call's name tell why.
bool store_size(int fd, uint64_t* size, const char** failed) {
  struct stat st {};
  *failed = "fstat";
  if (fstat(fd, &st) != 0) return false;
  *failed = "ioctl";
  if (S_ISBLK(st.st_mode)) return ioctl(fd, BLKGETSIZE64, size) == 0;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads exactly `size` bytes at `offset` (errno EIO when the store ends before).
bool read_at(int fd, uint8_t* dst, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, dst + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Geometry find_geometry(uint64_t store_size) {
  Geometry g;
  if (!read_hex_file("/sys/class/kestrun/u-boot/env_offset", &g.offset)) {
    g.offset_known = false;
    g.offset = store_size >= kDefaultAreaLength ? store_size - kDefaultAreaLength : 0;
  }
  g.env_size_known = read_hex_file("/sys/class/kestrun/u-boot/env_size", &g.length);
  if (!g.env_size_known) g.length = kDefaultAreaLength;
  g.feature_length = g.env_size_known ? kFeatureAreaWithEnvSize : kFeatureAreaDefault;
  return g;
}

std::string geometry_problem(const Geometry& g, uint64_t store_size) {
  char msg[256];
  if (!g.offset_known && store_size < kDefaultAreaLength) {
    std::snprintf(msg, sizeof msg, "the store (%" PRIu64 " bytes) is smaller than the environment area (%" PRIu64
                  " bytes).\n", store_size, kDefaultAreaLength);
    return msg;
  }
  if (g.offset > store_size || g.length > store_size - g.offset) {
    std::snprintf(msg, sizeof msg,
                  "the environment area (offset 0x%" PRIx64 ", 0x%" PRIx64 " bytes) does not lie inside the store (0x%"
                  PRIx64 " bytes).\n", g.offset, g.length, store_size);
    return msg;
  }
  if (!EnvArea::fits(g.length, g.feature_length)) {
    std::snprintf(msg, sizeof msg,
                  "the environment area (0x%" PRIx64 " bytes) cannot hold the %" PRIu32 "-byte feature area.\n",
                  g.length, g.feature_length);
    return msg;
  }
  return {};
}

std::string default_store_path() {
  int fd = ::open(sys_path("/proc/mtd").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return sys_path("/dev/mtdblock0");
  }
  return sys_path("/boot/nas_feature");
}

bool Store::system_error(const char* what) const {
  std::fprintf(err_, "%s: %s\n", what, std::strerror(errno));
  return false;
}

Store::~Store() {
  if (map_ != nullptr) munmap(map_, map_size_);
  if (fd_ >= 0) close(fd_);
}

bool Store::open(const std::string& path, Access access) {
  const bool write = access == Access::kWrite;
  // Non-blocking so that a FIFO named by mistake cannot hang us (its mapping fails).
  fd_ = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return system_error("open");
  // One writer at a time, and no reader while it writes. The descriptor stays open
  // until release() to hold the lock and to read the area back after writing.
  while (flock(fd_, write ? LOCK_EX : LOCK_SH) != 0)
    if (errno != EINTR) return system_error("flock");

  uint64_t size = 0;
  const char* failed = "";
  if (!store_size(fd_, &size, &failed)) return system_error(failed);
  if (size > SIZE_MAX) {
    std::fprintf(err_, "%s: the store (%" PRIu64 " bytes) is too large to map.\n", program_invocation_short_name,
                 size);
    return false;
  }
  void* m = mmap(nullptr, static_cast<size_t>(size), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) return system_error("mmap");
  map_ = static_cast<uint8_t*>(m);
  map_size_ = static_cast<size_t>(size);

  geometry_ = find_geometry(size);
  std::string problem = geometry_problem(geometry_, size);
  if (!problem.empty()) {
    std::fprintf(err_, "%s: %s", program_invocation_short_name, problem.c_str());
    return false;
  }
  // The area is read through the descriptor, not the mapping: in a sparse store
  // on a full file system even reading a hole's page through the mapping can
  // fail (SIGBUS). The mapping is written only once the space is reserved.
  const auto length = static_cast<size_t>(geometry_.length);
  std::unique_ptr<uint8_t, void (*)(void*)> copy(static_cast<uint8_t*>(std::calloc(length, 1)), std::free);
  if (copy && !read_at(fd_, copy.get(), length, geometry_.offset)) return system_error("pread");
  if (!copy || !area_.load(copy.get(), length, geometry_.feature_length, geometry_.env_size_known)) {
    std::fprintf(err_, "%s> calloc() failed.\n", "init_common");
    return false;
  }
  return true;
}

bool Store::write_back(bool seal) {
  // A store file may be sparse: a page of a hole that the file system cannot back
  // (a full one) would kill us with SIGBUS when written through the mapping. The
  // area's blocks are reserved first, so that this is a message and the store
  // stays as it was. A block device has no holes.
  struct stat st {};
  if (fstat(fd_, &st) != 0) return system_error("fstat");
  if (S_ISREG(st.st_mode)) {
    const int r = posix_fallocate(fd_, static_cast<off_t>(geometry_.offset), static_cast<off_t>(area_.size()));
    if (r != 0) {
      errno = r;
      return system_error("fallocate");
    }
  }
  if (seal) area_.seal();
  std::memcpy(map_ + geometry_.offset, area_.data(), area_.size());

  // Success is reported only once the device holds the area: flush the pages
  // synchronously, then read the area back through the descriptor and check it.
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = geometry_.offset / page * page;
  if (msync(map_ + start, static_cast<size_t>(geometry_.offset + area_.size() - start), MS_SYNC) != 0)
    return system_error("msync");

  std::unique_ptr<uint8_t, void (*)(void*)> back(static_cast<uint8_t*>(std::calloc(area_.size(), 1)), std::free);
  if (!back) {
    std::fprintf(err_, "%s> calloc() failed.\n", "write_back");
    return false;
  }
  if (!read_at(fd_, back.get(), area_.size(), geometry_.offset)) return system_error("pread");
  const int bad = checksum_errors(back.get(), area_.size(), geometry_.feature_length);
  const int expected_bad = seal ? 0 : area_.checksum_errors();
  if (std::memcmp(back.get(), area_.data(), area_.size()) != 0 || (bad & EnvArea::kEnvChecksumBad) != 0 ||
      bad != expected_bad) {
    std::fprintf(err_, "%s: the written area does not read back intact.\n", program_invocation_short_name);
    return false;
  }
  return true;
}

int Store::release() {
  int rc = 0;
  if (map_ != nullptr && munmap(map_, map_size_) != 0) {
    system_error("munmap");
    rc = -1;
  }
  map_ = nullptr;
  if (fd_ >= 0 && close(fd_) != 0) {
    system_error("close");
    rc = -1;
  }
  fd_ = -1;
  return rc;
}

}  // namespace kestrun::feat
