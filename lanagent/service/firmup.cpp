#include "service/firmup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "kestrun/base/bytes.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "protocol/dump.h"
#include "service/daemon.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::log_msg;
using kestrun::sys_path;

namespace {

constexpr size_t kDumpBytes = 80;
constexpr size_t kMaxCommandLine = 509;  // both paths together stay below this

// The kernel files that cap RAID resynchronisation while the update writes.
constexpr const char* kSyncLimits[] = {
    "/proc/sys/dev/raid/speed_limit_max", "/sys/block/md0/md/sync_speed_max", "/sys/block/md1/md/sync_speed_max",
    "/sys/block/md2/md/sync_speed_max",   "/sys/block/md3/md/sync_speed_max",
};
constexpr char kSyncLimit[] = "4000";

// Writes into an existing (kernel) file; never creates one.
void write_existing(const char* abs, std::string_view text) {
  const int fd = open(sys_path(abs).c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

// Reads and deletes a hand-over file; false when it cannot be opened.
bool take_handover(const char* abs, std::string* text) {
  const std::string path = sys_path(abs);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    log_msg(LOG_NOTICE, ">%s: couldn't open file'%s'\n", "DoFileUpdate", abs);
    return false;
  }
  char buf[32] = {};
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  unlink(path.c_str());
  text->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return true;
}

bool has_dotdot(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool sync_fd(int fd) { return fsync(fd) == 0; }

void sync_dir(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Copies src into a new file at dst (created without following a symlink there).
bool copy_file(const std::string& src, const std::string& dst) {
  const int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int out = kestrun::create_nofollow(dst, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kFirmPiece]);
  bool ok = buf != nullptr;
  while (ok) {
    const ssize_t n = read(in, buf.get(), kFirmPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, buf.get(), static_cast<size_t>(n));
  }
  ok = ok && sync_fd(out);
  close(in);
  close(out);
  return ok;
}

// Moves the checked file to its final path: a rename within the folder, or a
// copy where the final path is on another file system. A symlink or anything
// but a regular file at the final path is refused. The data is on disk before
// the rename makes it visible.
bool move_into_place(const std::string& received, const std::string& final_path) {
  struct stat st {};
  if (lstat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  const int fd = open(received.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync_fd(fd);
  close(fd);
  if (!synced) return false;
  if (rename(received.c_str(), final_path.c_str()) != 0) {
    if (errno != EXDEV || !copy_file(received, final_path)) return false;
    unlink(received.c_str());
  }
  sync_dir(final_path.substr(0, std::max<size_t>(final_path.rfind('/'), 1)));
  return true;
}

uint32_t FirmwareFileCopyTo() {
  const FileTransfer& t = service().transfer;
  if (t.final_path.empty()) return ACP_RESULT_FAIL;
  if (t.received_path.size() + t.final_path.size() >= kMaxCommandLine) {
    debug_print(">%s:commandline needs more spaces.\n", "FirmwareFileCopyTo");
    return ACP_RESULT_FAIL;
  }
  const std::string received = sys_path(t.received_path), final_path = sys_path(t.final_path);
  if (!move_into_place(received, final_path)) {
    debug_print(">%s:command failed.\n", "FirmwareFileCopyTo");
    unlink(received.c_str());
    return ACP_RESULT_FAIL;
  }
  ServicePollSignals();
  switch (DecodeEncriptedFile(t.final_path)) {
    case Unpacked::kNotArchive:
      return 0;
    case Unpacked::kDone:
      unlink(final_path.c_str());
      return 0;
    case Unpacked::kFailed:
      break;
  }
  return ACP_RESULT_FAIL;
}

}  // namespace

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// ---- checksum ----------------------------------------------------------------------

void FirmwareChecksum::add(std::span<const uint8_t> data) {
  size_ += data.size();
  size_t i = 0;
  // (The bound on npending_ never stops the loops; it lets the compiler see that
  // pending_ is never overrun.)
  while (npending_ != 0 && npending_ < sizeof pending_ && i < data.size()) {
    pending_[npending_++] = data[i++];
    if (npending_ == 4) {
      sum_ += kestrun::load_le32(pending_);
      npending_ = 0;
    }
  }
  // Whole words. The sum modulo 2^32 does not depend on the order, so four
  // independent lanes let the processor (or the vectoriser) add in parallel.
  const size_t words = (data.size() - i) / 4;
  const uint8_t* p = data.data() + i;
  uint32_t lane[4] = {};
  size_t w = 0;
  for (; w + 4 <= words; w += 4)
    for (size_t k = 0; k < 4; ++k) lane[k] += kestrun::load_le32(p + 4 * (w + k));
  for (; w < words; ++w) lane[0] += kestrun::load_le32(p + 4 * w);
  sum_ += lane[0] + lane[1] + lane[2] + lane[3];
  i += words * 4;
  while (i < data.size() && npending_ < sizeof pending_) pending_[npending_++] = data[i++];
}

uint32_t FirmwareChecksum::value() const {
  uint8_t last[4] = {};
  std::memcpy(last, pending_, npending_);
  return sum_ + (npending_ != 0 ? kestrun::load_le32(last) : 0);
}

bool file_checksum(int fd, uint32_t* sum, uint64_t* size) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChecksumPiece]);
  if (buf == nullptr) return false;
  FirmwareChecksum c;
  for (;;) {
    const ssize_t n = read(fd, buf.get(), kChecksumPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    c.add({buf.get(), static_cast<size_t>(n)});
  }
  *sum = c.value();
  *size = c.size();
  return true;
}

// ---- paths -------------------------------------------------------------------------

PathVerdict file_paths(std::span<const uint8_t> field, FilePaths* out) {
  const auto* text = reinterpret_cast<const char*>(field.data());
  const size_t len = strnlen(text, field.size());
  if (len == 0) return PathVerdict::kEmpty;
  if (len == field.size()) return PathVerdict::kRefused;  // no terminator within the field
  const std::string path(text, len);
  const size_t slash = path.rfind('/');
  if (path[0] != '/' || has_dotdot(path) || slash == path.size() - 1 || path.substr(slash + 1) == ".")
    return PathVerdict::kRefused;
  out->final_path = path;
  out->dir = slash == 0 ? "/" : path.substr(0, slash);
  out->received_path = out->dir + (slash == 0 ? "" : "/") + kReceiveName;
  if (out->received_path.size() >= field.size()) return PathVerdict::kRefused;
  struct stat st {};
  if (stat(sys_path(out->dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PathVerdict::kRefused;
  if (lstat(sys_path(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return PathVerdict::kRefused;
  return PathVerdict::kOk;
}

// ---- file systems ---------------------------------------------------------------------

int64_t GetPartitionSize(const char* path) {
  struct statfs st {};
  if (statfs(sys_path(path).c_str(), &st) != 0) {
    debug_print("statfs() faild!!!\n");
    return -1;
  }
  return static_cast<int64_t>(static_cast<uint64_t>(st.f_blocks) / 2048 * (static_cast<uint64_t>(st.f_bsize) / 512));
}

int64_t available_bytes(const std::string& path) {
  struct statvfs st {};
  if (statvfs(sys_path(path).c_str(), &st) != 0) {
    debug_print("statfs() faild!!!\n");
    return -1;
  }
  // Root may use the blocks the file system keeps back from other users.
  const uint64_t blocks = geteuid() == 0 ? st.f_bfree : st.f_bavail;
  return static_cast<int64_t>(blocks * static_cast<uint64_t>(st.f_frsize));
}

// ---- the update ----------------------------------------------------------------------

void SetFwUpdating(bool on) {
  ServiceState& s = service();
  const std::string marker = sys_path(kFwUpdateMarker);
  if (on) {
    s.firmware_updating = true;
    const int fd = kestrun::create_nofollow(marker, 0644);
    if (fd >= 0) {
      constexpr char kText[] = "fwupdate";
      ssize_t ignored = write(fd, kText, sizeof kText - 1);
      (void)ignored;
      close(fd);
    }
    return;
  }
  unlink(marker.c_str());
  // A stop asked for while the update ran is answered (and ignored) before the
  // flag goes.
  ServicePollSignals();
  s.firmware_updating = false;
}

int CheckFileData() {
  const FileTransfer& t = service().transfer;
  const int fd = open(sys_path(t.received_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    debug_print(">%s:couldn't open file '%s'\n", "CheckFileData", t.received_path.c_str());
    return -1;
  }
  uint32_t sum = 0;
  uint64_t size = 0;
  const bool read_ok = file_checksum(fd, &sum, &size);
  if (read_ok && size > 0 && kestrun::debug_level() > 0) {
    uint8_t head[kDumpBytes] = {};
    const ssize_t n = pread(fd, head, sizeof head, 0);
    debug_print(">%s:FirmwareChecksum=%04x\n", "verify_filebinary", t.expected_checksum);
    debug_print(">%s:FirmwareFileSize=%d\n", "verify_filebinary", static_cast<int>(size));
    debug_print("%s", DumpText(head, "firmware", head, n > 0 ? static_cast<size_t>(n) : 0).c_str());
  }
  close(fd);
  if (!read_ok) return -1;
  if (size == 0) {
    debug_print(">%s:total_size == 0.\n", "verify_filebinary");
    return -1;
  }
  if (sum != t.expected_checksum) {
    debug_print(">%s:chksum fail. chksum=0x%04X true_chksum=0x%04X size=0x%04X\n", "verify_filebinary",
                t.expected_checksum, sum, static_cast<unsigned>(size));
    return -1;
  }
  return 0;
}

void discard_received() {
  const FileTransfer& t = service().transfer;
  for (const std::string& p : {t.received_path, std::string(kFirmSizeFile), std::string(kFirmTypeFileName)})
    unlink(sys_path(p).c_str());
}

uint32_t DoFileUpdate() {
  for (const char* limit : kSyncLimits) write_existing(limit, kSyncLimit);
  std::string size_text, type_text;
  if (!take_handover(kFirmSizeFile, &size_text) || !take_handover(kFirmTypeFileName, &type_text))
    return ACP_RESULT_FAIL;
  if (std::strtoull(size_text.c_str(), nullptr, 10) == 0) {
    log_msg(LOG_NOTICE, ">%s: firmware file size=0.\n", "DoFileUpdate");
    return ACP_RESULT_FAIL;
  }
  const unsigned long type = std::strtoul(type_text.c_str(), nullptr, 10);
  switch (type) {
    case kFirmTypeFile: {
      SetFwUpdating(true);
      const uint32_t r = FirmwareFileCopyTo();
      SetFwUpdating(false);
      return r;
    }
    case 1:
    case 2:
    case 5:
    case 6:
      return ACP_RESULT_FILE_TYPE;
    default:
      log_msg(LOG_NOTICE, ">%s: Unknown FIRM_TYPE 0x%lx\n", "DoFileUpdate", type);
      return ACP_RESULT_FILE_TYPE;
  }
}

}  // namespace lanagent
