// Maintenance operations behind the ACP_SPECIAL sub-commands.
#include "service/maintenance.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "protocol/acp.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::sys_path;

namespace {

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// ---- Inspection read/write test -------------------------------------------

constexpr int64_t kMaxTestTicks = 1000;

// An absolute path of letters, digits, '/', '_', '-' and '.', with no "." or
// ".." component: what names a device node, and nothing that climbs out of /dev.
bool device_path_ok(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  for (char ch : p) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) == 0 && c != '/' && c != '_' && c != '-' && c != '.') return false;
  }
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view part(p.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The device's size in bytes: -1 for an empty path, 0 for one that cannot be
// opened, is no block device, or cannot be queried.
int64_t drive_size(const std::string& p) {
  if (p.empty()) return -1;
  Fd dev(open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (dev.fd < 0) return 0;
  struct stat st {};
  if (fstat(dev.fd, &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  int sector_size = 0;
  if (ioctl(dev.fd, BLKSSZGET, &sector_size) != 0 || sector_size <= 0) {
    std::printf(">%s:fail.\n", "kensa_GetDrivePartitionSize");
    return 0;
  }
  uint64_t bytes = 0;
  if (ioctl(dev.fd, BLKGETSIZE64, &bytes) != 0) return 0;
  const uint64_t sectors = bytes / static_cast<uint64_t>(sector_size);
  debug_print("sector_size = %d\n", sector_size);
  debug_print("longsectors = %llu\n", static_cast<unsigned long long>(sectors));
  debug_print("size = %lld\n", static_cast<long long>(bytes));
  std::printf("%s %f [GB]\n", p.c_str(),
              static_cast<double>(sector_size) * static_cast<double>(sectors) / (1024.0 * 1024.0 * 1024.0));
  return static_cast<int64_t>(bytes);
}

// One destructive write test of blocks first..last (1024-byte blocks). The bad
// block list goes to a fresh private /var/tmp/badlist handed to the tool as its
// standard output, so no link planted there is written through.
bool badblocks_pass(const char* which, const std::string& dev, int64_t last, int64_t first) {
  const std::string list = sys_path("/var/tmp/badlist");
  Fd out(kestrun::create_fresh(list, 0600));
  if (out.fd < 0) {
    debug_print("read_write_test(%s) cannot create %s\n", which, "/var/tmp/badlist");
    return false;
  }
  kestrun::RunSpec spec;
  spec.argv = {"/sbin/badblocks", "-f", "-w", dev, std::to_string(last), std::to_string(first)};
  spec.output_fd = out.fd;
  std::string shown;
  for (const std::string& a : spec.argv) shown += a + " ";
  shown += "> /var/tmp/badlist";
  debug_print("read_write_test(%s) cmd=[%s]\n", which, shown.c_str());
  const clock_t start = times(nullptr);
  const int status = kestrun::run_tool(spec);
  const long clk = static_cast<long>(times(nullptr) - start);
  debug_print("clk = %ld\n", clk);
  struct stat st {};
  const bool list_empty = fstat(out.fd, &st) != 0 || st.st_size == 0;
  return status == 0 && list_empty && clk <= kMaxTestTicks;
}

// ---- File checksum ----------------------------------------------------------

// RFC 1071 over a stream: 16-bit words little-endian, an odd last byte as a low
// byte. `odd` carries a byte across reads.
struct InternetSum {
  uint64_t sum = 0;
  int odd = -1;
  void add(const unsigned char* p, size_t n) {
    size_t i = 0;
    if (odd >= 0 && n > 0) {
      sum += static_cast<uint64_t>(odd) | (static_cast<uint64_t>(p[0]) << 8);
      odd = -1;
      i = 1;
    }
    for (; i + 1 < n; i += 2) sum += static_cast<uint64_t>(p[i]) | (static_cast<uint64_t>(p[i + 1]) << 8);
    if (i < n) odd = p[i];
  }
  uint16_t result() {
    if (odd >= 0) sum += static_cast<uint64_t>(odd);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
  }
};

uint32_t checksum_of(const std::string& path) {
  struct stat st {};
  // Only regular files: a FIFO or a device would hang the service or act on open.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0xFFFF;
  Fd in(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0xFFFF;
  InternetSum sum;
  unsigned char buf[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0xFFFF;
    }
    if (n == 0) break;
    sum.add(buf, static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  if (total == 0) return 0xFFFF;
  return sum.result();
}

// ---- Test mount ----------------------------------------------------------------

int sys_mount(const char* source, const char* target, const char* type) {
  return mount(source, target, type, 0, nullptr);
}
int sys_umount(const char* target) { return umount(target); }

constexpr MountOps kSystemMountOps = {sys_mount, sys_umount};
const MountOps* g_mount_ops = &kSystemMountOps;

int mount_with_retries() {
  const std::string source = sys_path("/dev/hda3");
  const std::string target = sys_path("/mnt2");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) usleep(300);
    if (g_mount_ops->mount(source.c_str(), target.c_str(), "ext2") == 0) return 0;
    if (errno == EBUSY) {
      g_mount_ops->umount(target.c_str());
      if (g_mount_ops->mount(source.c_str(), target.c_str(), "ext2") == 0) return 0;
    }
  }
  return -1;
}

// ---- USB disk list --------------------------------------------------------------

void write_copy(const std::string& path, const std::string& text) {
  Fd out(kestrun::create_fresh(path, 0644));
  if (out.fd < 0) {
    debug_print("clear_usb_info: cannot create %s\n", "/tmp/diskinfo");
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(out.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      debug_print("clear_usb_info: cannot write %s\n", "/tmp/diskinfo");
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

uint32_t InspectionRwTest(const std::string& path, int64_t blocks) {
  if (!device_path_ok(path) || blocks <= 0) return ACP_RESULT_INSPECTION;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // The hotplug script makes the device nodes of the disks it finds.
    kestrun::RunSpec hotplug;
    hotplug.argv = {"/etc/hotplug.d/scsi_device/usb-kestrun.hotplug", "localfunc", "make_list"};
    hotplug.env = {"ACTION=add"};
    kestrun::run_tool(hotplug);
  }
  const int64_t bytes = drive_size(path);
  if (bytes <= 0) {
    debug_print("read_write_test() drive not foud.[%s]\n", path.c_str());
    return ACP_RESULT_INSPECTION;
  }
  // 1024-byte blocks as the bad-block tool counts them, whatever the sector size.
  const int64_t total = bytes / 1024;
  std::printf("size=%lld, %lld[sectors], %lld[blocks] test=%lld\n", static_cast<long long>(bytes),
              static_cast<long long>(bytes / 512), static_cast<long long>(total), static_cast<long long>(blocks));
  std::fflush(stdout);
  if (total - blocks - 1 < 1) {
    debug_print("read_write_test() drive not foud.[%s]\n", path.c_str());
    return ACP_RESULT_INSPECTION;
  }
  if (!badblocks_pass("top", path, blocks, 1)) {
    debug_print("read_write_test(top) fail.\n");
    return ACP_RESULT_INSPECTION;
  }
  if (!badblocks_pass("bottom", path, total - 1, total - blocks - 1)) {
    debug_print("read_write_test(bottom) fail.\n");
    return ACP_RESULT_INSPECTION;
  }
  debug_print("read_write_test() succes.\n");
  return ACP_RESULT_OK;
}

uint32_t FileChecksum(const std::string& path) {
  const uint32_t r = checksum_of(path);
  debug_print("ACP_Special_Reply()libhq_FileChksum(). lRet=%04x\n", r);
  return r;
}

void SetMountOps(const MountOps* ops) { g_mount_ops = ops != nullptr ? ops : &kSystemMountOps; }

uint32_t TestMount() {
  const uint32_t r = mount_with_retries() == 0 ? ACP_RESULT_OK : ACP_RESULT_REFUSED;
  debug_print("ACP_Special_Reply()libhq_Mount(). lRet=%04x\n", r);
  return r;
}

uint32_t ClearUsbInfo() {
  const std::string path = sys_path("/etc/tavik/diskinfo");
  std::string old;
  if (!kestrun::read_file(path, &old)) {
    if (errno != ENOENT) {
      // Leave the disk roles as they are rather than write a list without them.
      debug_print("ACP_Special_Reply() clear_usb_info. lRet=%04x\n", 0u);
      return ACP_RESULT_OK;
    }
    old.clear();
  }
  write_copy(sys_path("/tmp/diskinfo"), old);
  std::string kept;
  size_t start = 0;
  while (start < old.size()) {
    size_t end = old.find('\n', start);
    if (end == std::string::npos) end = old.size();
    const std::string_view line(old.data() + start, end - start);
    if (line.find("usb_disk") == std::string_view::npos) {
      kept.append(line);
      kept.push_back('\n');
    }
    start = end + 1;
  }
  int count = LibKestrunBin_GetMaxUsbdiskNum();
  if (count == -1) count = 4;
  for (int n = 1; n <= count; ++n) kept += "usb_disk" + std::to_string(n) + "=\n";
  if (kestrun::replace_file(path, kept, 0644) != 0) debug_print("clear_usb_info: cannot write %s\n", "/etc/tavik/diskinfo");
  debug_print("ACP_Special_Reply() clear_usb_info. lRet=%04x\n", 0u);
  return ACP_RESULT_OK;
}

uint32_t SetAdminPassword(const std::string& new_password) {
  debug_print("execute usermod. user=%s new_pass=%s\n", "admin", "");
  if (new_password.empty() || new_password.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos)
    return ACP_RESULT_REFUSED;
  // The password travels on the tool's standard input only: never on a command
  // line, where any user could read it.
  const std::string line = "admin:" + new_password + "\n";
  kestrun::RunSpec spec;
  spec.argv = {"chpasswd"};
  spec.input = &line;
  std::string discarded;
  spec.output = &discarded;
  spec.errors = &discarded;
  const int status = kestrun::run_tool(spec);
  if (status != 0) {
    debug_print("chpasswd failed. status=%d\n", status);
    return ACP_RESULT_REFUSED;
  }
  return ACP_RESULT_OK;
}

}  // namespace lanagent
