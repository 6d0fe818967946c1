// Whole disks and mounted file systems: partition layouts through parted and
// fdisk, sizes from /proc/partitions and the statistics call, mount tests, the
// disk signature and read-error counter in a data disk's first sector, the
// ownership test, the trial mount and the SMART temperature.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk_internal.h"
#include "internal.h"
#include "raid_internal.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"

using kestrun::sys_path;

static_assert(sizeof(disk_signature) == DISK_SIGNATURE_SIZE, "the signature record is 84 bytes");

namespace kestrun::lib {

bool fs_sizes(const std::string& path, uint64_t* total, uint64_t* avail, uint32_t* type) {
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return false;
  const uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
  *total = static_cast<uint64_t>(st.f_blocks) * bsize;
  *avail = static_cast<uint64_t>(st.f_bavail) * bsize;
  if (type != nullptr) *type = static_cast<uint32_t>(st.f_type);
  return true;
}

}  // namespace kestrun::lib

namespace {

using namespace kestrun::lib;

constexpr char kHddSub[] = "CreatePartitionHdd_sub";
constexpr char kUsbGpt[] = "CreatePartitionUsb_sub_GPT";
constexpr char kUsbMbr[] = "CreatePartitionUsb_sub_MBR";
constexpr char kSmartctl[] = "/usr/local/sbin/smartctl";

// The disk being partitioned and the short-layout flag: process-wide, as one
// partitioning runs at a time.
char g_part_device[32];
bool g_short_layout = false;

std::vector<std::string> blank_fields(const std::string& line) {
  std::vector<std::string> out;
  size_t p = 0;
  while (true) {
    p = line.find_first_not_of(" \t", p);
    if (p == std::string::npos) break;
    const size_t e = line.find_first_of(" \t", p);
    out.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e;
  }
  return out;
}

// ---- partitioning -----------------------------------------------------------

// Keeps the device path; only a block device whose whole path fits is taken.
bool take_device(const char* device) {
  struct stat st {};
  if (device == nullptr || std::strlen(device) >= sizeof g_part_device || stat(device, &st) != 0 ||
      !S_ISBLK(st.st_mode))
    return false;
  std::snprintf(g_part_device, sizeof g_part_device, "%s", device);
  return true;
}

bool tool_ok(const std::vector<std::string>& argv, const std::string* input = nullptr) {
  std::string out;
  std::fflush(stdout);
  kestrun::RunSpec spec;
  spec.argv = argv;
  spec.input = input;
  spec.output = &out;
  spec.stderr_to_output = true;
  const int status = kestrun::run_tool(spec);
  return kestrun::exit_code(status) == 0 && out.find("failed with error") == std::string::npos;
}

bool zero_head(const char* device) {
  return tool_ok({"dd", "if=/dev/zero", std::string("of=") + device, "bs=1024", "count=1024"});
}

bool parted(const char* device, std::initializer_list<std::string> words) {
  std::vector<std::string> argv{"parted", "-s", device};
  argv.insert(argv.end(), words.begin(), words.end());
  return tool_ok(argv);
}

uint64_t gigabytes(uint64_t blocks) { return (blocks * 1024 / 512 * 512) / 1000000000ULL; }

int hdd_fail() {
  std::fprintf(stderr, "%s:fail.\n", kHddSub);
  return -1;
}

int partition_hdd(const char* device) {
  const bool ok = take_device(device);
  const uint64_t blocks = ok ? GetPartitionBlocks(g_part_device) : 0;
  const uint64_t bytes = blocks * 1024;
  if (ok)
    std::printf("%s total blocks=%" PRIu64 " bytes=%" PRIu64 " %" PRIu64 "[GB]\n", g_part_device, blocks, bytes,
                bytes >> 30);
  if (blocks == 0) {
    std::printf("device[%s] access fail.\n", device != nullptr ? device : "");
    return -1;
  }
  if (!zero_head(g_part_device)) return hdd_fail();
  static const std::initializer_list<const char*> kSteps[] = {
      {"mklabel", "gpt"},
      {"mkpart", "primary", "ext3", "0", "1024M"},
      {"mkpart", "primary", "ext3", "1024M", "6144M"},
      {"mkpart", "primary", "ext3", "6144M", "6144M"},
      {"mkpart", "primary", "ext3", "6144M", "6144M"},
      {"mkpart", "primary", "ext3", "6144M", "7168M"},
  };
  for (const auto& step : kSteps) {
    std::vector<std::string> argv{"parted", "-s", g_part_device};
    argv.insert(argv.end(), step.begin(), step.end());
    if (!tool_ok(argv)) return hdd_fail();
  }
  int usersize;
  if (g_short_layout) {
    usersize = 17;
  } else {
    const uint64_t gb = gigabytes(blocks);
    if (gb <= 249) {
      usersize = static_cast<int>(gb / 5 * 5) - 8;
    } else {
      const unsigned rem = static_cast<unsigned>(gb % 10);
      std::fprintf(stderr, "sectors=%" PRIu64 " %u[GB] %u\n", bytes / 512, static_cast<unsigned>(gb), rem);
      if (rem > 6) {
        std::fprintf(stderr, "this disk can't used\n");
        return -1;
      }
      usersize = static_cast<int>(gb) - 8 - static_cast<int>(rem);
    }
    // The data partition must end behind partition 5 (7168M).
    if (usersize <= 7) {
      std::fprintf(stderr, "this disk can't used\n");
      return -1;
    }
  }
  std::fprintf(stderr, "usersize=%d[GB]\n", usersize);
  const std::string end = std::to_string(usersize) + "G";
  std::printf("parted -s %s mkpart primary ext3 7168M %s\n", g_part_device, end.c_str());
  if (!parted(g_part_device, {"mkpart", "primary", "ext3", "7168M", end})) return hdd_fail();
  std::printf("toggle bios_grub set to %s3\n", g_part_device);
  if (!parted(g_part_device, {"toggle", "3", "bios_grub"}))
    std::printf("%s:toggle 3 bios_grub failed. Maybe kernel warning.\n", kHddSub);
  return 0;
}

// ---- signature record ---------------------------------------------------------

void encode_signature(const disk_signature& s, uint8_t* b) {
  std::memset(b, 0, DISK_SIGNATURE_SIZE);
  kestrun::store_le32(b + 0, static_cast<uint32_t>(s.sig_ver_major));
  kestrun::store_le32(b + 4, static_cast<uint32_t>(s.sig_ver_minor));
  kestrun::store_le32(b + 8, static_cast<uint32_t>(s.hdr_len));
  std::memcpy(b + 12, s.reserved, sizeof s.reserved);
  std::memcpy(b + 32, s.raw_device_name, sizeof s.raw_device_name);
  std::memcpy(b + 40, s.mac_address, sizeof s.mac_address);
  std::memcpy(b + 60, s.in_device, sizeof s.in_device);
  std::memcpy(b + 68, s.cryptinfo, sizeof s.cryptinfo);
}

void decode_signature(const uint8_t* b, disk_signature* s) {
  s->sig_ver_major = static_cast<int32_t>(kestrun::load_le32(b + 0));
  s->sig_ver_minor = static_cast<int32_t>(kestrun::load_le32(b + 4));
  s->hdr_len = static_cast<int32_t>(kestrun::load_le32(b + 8));
  std::memcpy(s->reserved, b + 12, sizeof s->reserved);
  std::memcpy(s->raw_device_name, b + 32, sizeof s->raw_device_name);
  std::memcpy(s->mac_address, b + 40, sizeof s->mac_address);
  std::memcpy(s->in_device, b + 60, sizeof s->in_device);
  std::memcpy(s->cryptinfo, b + 68, sizeof s->cryptinfo);
  // Texts are read as NUL-terminated within their fields.
  s->raw_device_name[sizeof s->raw_device_name - 1] = '\0';
  s->mac_address[sizeof s->mac_address - 1] = '\0';
  s->in_device[sizeof s->in_device - 1] = '\0';
  s->cryptinfo[sizeof s->cryptinfo - 1] = '\0';
}

bool read_signature(const char* path, disk_signature* sig) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("Err: read file open fail.(%s)\n", path);
    return false;
  }
  uint8_t b[DISK_SIGNATURE_SIZE];
  const ssize_t n = pread(fd, b, sizeof b, 0);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof b)) {
    std::printf("Err: file read fail.(%s)\n", path);
    return false;
  }
  decode_signature(b, sig);
  return true;
}

void print_signature(const disk_signature& s) {
  std::printf("version         %d.%02d\n", s.sig_ver_major, s.sig_ver_minor);
  std::printf("hdr_len         %d\n", s.hdr_len);
  std::printf("raw_device_name %s\n", s.raw_device_name);
  std::printf("mac_address     %s\n", s.mac_address);
  std::printf("in_device       %s\n", s.in_device);
  std::printf("cryptinfo       %s\n", s.cryptinfo);
}

bool unit_mac(char out[18]) {
  unsigned char hw[6];
  if (Netdev_GetHwAddr("eth0", hw) != 0) return false;
  std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
  return true;
}

// Options behind the words that come first, read without touching the caller's
// vector or its getopt state. Returns the option letter, '?' for an unknown one
// or a missing argument, or 0 at the end.
struct OptScan {
  int argc;
  char** argv;
  const char* spec;
  int index;
  int pos = 0;  // inside a group of flags
  const char* arg = nullptr;

  int next() {
    arg = nullptr;
    while (pos == 0) {
      if (index >= argc) return 0;
      const char* w = argv[index];
      if (w[0] == '-' && w[1] != '\0') {
        pos = 1;
        break;
      }
      ++index;  // a plain word: passed over
    }
    const char* w = argv[index];
    const char c = w[pos++];
    const char* at = std::strchr(spec, c);
    const bool last = w[pos] == '\0';
    if (at == nullptr || c == ':') {
      if (last) ++index, pos = 0;
      return '?';
    }
    if (at[1] == ':') {
      if (!last) {
        arg = w + pos;
      } else if (index + 1 < argc) {
        arg = argv[++index];
      } else {
        ++index, pos = 0;
        return '?';
      }
      ++index, pos = 0;
      return c;
    }
    if (last) ++index, pos = 0;
    return c;
  }
};

void signature_usage() {
  std::printf("libkestrun_bin disk_signature [ope] [target_device] (options)\n");
  std::printf("ope           : set / get\n");
  std::printf("target_device : /dev/disk1, /dev/disk2, /dev/disk3 ....\n");
  std::printf("option        : -r raw device name(disk1, disk2, etc.\n");
  std::printf("              : -d device used in (disk1, disk2, array1, array2, etc.\n");
  std::printf("              : -e yes / no. encrypted in -d device\n");
}

void counter_usage() {
  std::printf("libkestrun_bin disk_readerrorcnt [ope] [cnt]\n");
  std::printf("ope           : set / get\n");
  std::printf("option        : -c isk lead error is clear(set only)\n");
  std::printf("option        : -n Number of set disk lead errors(set only)\n");
}

bool set_text(char* field, size_t size, const char* value, const char* what) {
  if (std::strlen(value) >= size) {
    std::printf("Err: %s is too long.(%s)\n", what, value);
    return false;
  }
  std::memset(field, 0, size);
  std::memcpy(field, value, std::strlen(value));
  return true;
}

int signature_set(int argc, char** argv) {
  const char* device = argv[3];
  disk_signature sig{};
  OptScan opts{argc, argv, "r:d:e:h", 4};
  for (int c; (c = opts.next()) != 0;) {
    switch (c) {
      case 'r':
        if (!set_text(sig.raw_device_name, sizeof sig.raw_device_name, opts.arg, "raw device name")) return -1;
        break;
      case 'd':
        if (!set_text(sig.in_device, sizeof sig.in_device, opts.arg, "device used in")) return -1;
        break;
      case 'e':
        if (std::strcmp(opts.arg, "yes") == 0) set_text(sig.cryptinfo, sizeof sig.cryptinfo, "encrypted", "");
        else if (std::strcmp(opts.arg, "no") == 0) set_text(sig.cryptinfo, sizeof sig.cryptinfo, "normal", "");
        break;
      case 'h': signature_usage(); return -1;
      default: return -1;
    }
  }
  char mac[18];
  if (!unit_mac(mac)) return -1;
  sig.sig_ver_major = 1;
  sig.sig_ver_minor = 0;
  sig.hdr_len = 32;
  std::memcpy(sig.mac_address, mac, sizeof mac);
  uint8_t b[DISK_SIGNATURE_SIZE];
  encode_signature(sig, b);
  const int fd = open(device, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("Err: write file open fail.(%s)\n", device);
    return -1;
  }
  const bool written = pwrite(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    std::printf("Err: file write fail.(%s)\n", device);
    return -1;
  }
  return 0;
}

}  // namespace

namespace kestrun::lib {

bool load_signature_at(const std::string& host_path, disk_signature* sig) {
  return read_signature(host_path.c_str(), sig);
}

void quiet_signature_at(const std::string& host_path, disk_signature* sig) {
  std::memset(sig, 0, sizeof *sig);
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t b[DISK_SIGNATURE_SIZE];
  if (pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b)) decode_signature(b, sig);
  close(fd);
}

}  // namespace kestrun::lib

extern "C" {

uint64_t GetPartitionBlocks(const char* device) {
  if (device == nullptr) return 0;
  const char* slash = std::strrchr(device, '/');
  const char* name = slash != nullptr ? slash + 1 : device;
  if (*name == '\0') return 0;
  char line[256];
  if (grep_file(sys_path("/proc/partitions").c_str(), name, line, sizeof line) == nullptr) return 0;
  unsigned major = 0, minor = 0;
  unsigned long long blocks = 0;
  char dev[128];
  if (std::sscanf(line, "%u %u %llu %127s", &major, &minor, &blocks, dev) != 4) return 0;
  return blocks;
}

uint64_t LibKestrunBin_GetPartitionSize(const char* path) {
  uint64_t total = 0, avail = 0;
  if (path == nullptr || !fs_sizes(path, &total, &avail, nullptr)) return UINT64_MAX;
  return total;
}

uint64_t LibKestrunBin_GetPartitionFreeSize(const char* path) {
  uint64_t total = 0, avail = 0;
  if (path == nullptr || !fs_sizes(path, &total, &avail, nullptr)) return UINT64_MAX;
  return avail;
}

uint64_t LibKestrunBin_GetPartitionUsedSize(const char* path) {
  uint64_t total = 0, avail = 0;
  if (path == nullptr || !fs_sizes(path, &total, &avail, nullptr)) return UINT64_MAX;
  return total - avail;
}

int GetMountedFsInfo(const char* path, mounted_fs_info* info) {
  uint64_t total = 0, avail = 0;
  uint32_t type = 0;
  if (path == nullptr || info == nullptr || !fs_sizes(path, &total, &avail, &type)) return -1;
  info->f_type = type;
  info->total_size = total;
  info->free_size = avail;
  std::printf("f_type=0x%lx\n", static_cast<unsigned long>(type));
  std::printf("total_size=%llu free_byes=%llu\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(avail));
  return 0;
}

int IsMounted(const char* text) {
  std::vector<std::string> lines;
  if (text == nullptr || !read_lines(sys_path("/proc/mounts"), &lines)) return 0;
  for (const std::string& l : lines) {
    const std::vector<std::string> f = blank_fields(l);
    if ((f.size() > 0 && f[0] == text) || (f.size() > 1 && f[1] == text)) return 1;
  }
  return 0;
}

int LibKestrunBin_GetFsType(char* dst, int size, const char* mount_point) {
  std::vector<std::string> lines;
  if (dst == nullptr || mount_point == nullptr || !read_lines(sys_path("/proc/mounts"), &lines)) return -1;
  for (const std::string& l : lines) {
    const std::vector<std::string> f = blank_fields(l);
    if (f.size() < 2 || f[1] != mount_point) continue;
    if (f.size() < 3 || !copy_whole(dst, size, f[2])) return -1;
    if (from_cmdline == 1) std::printf("%s\n", dst);
    return 0;
  }
  return -1;
}

int LibKestrunBin_MountTest(const char* device) {
  if (device == nullptr) return -1;
  // A private folder of its own, and a read-only mount: the disk may be a member
  // of a degraded array that must not change.
  std::string dir = sys_path("/tmp") + "/mount_test.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return -1;
  std::string out;
  const bool mounted = kestrun::exit_code(run_collect({"mount", "-o", "ro", device, dir}, &out, true)) == 0;
  if (mounted) run_collect({"umount", "-f", dir}, &out, true);
  rmdir(dir.c_str());
  return mounted ? 0 : -1;
}

int create_partition(const char* device) { return partition_hdd(device); }

int create_short_partition(const char* device) {
  g_short_layout = true;
  return partition_hdd(device);
}

int test_usersize(const char* device) {
  const uint64_t blocks = GetPartitionBlocks(device);
  if (blocks == 0) {
    std::printf("device[%s] access fail.\n", device != nullptr ? device : "");
    return -1;
  }
  if (g_short_layout) {
    std::printf("usersize=%d[GB]\n", 17);
    return 0;
  }
  const uint64_t gb = gigabytes(blocks);
  const unsigned rem = static_cast<unsigned>(gb % 10);
  std::printf("sectors=%" PRIu64 " %u[GB] %u\n", blocks * 2, static_cast<unsigned>(gb), rem);
  if (rem > 6) {
    std::printf("this disk can't used");
    return -1;
  }
  std::printf("usersize=%d[GB]\n", static_cast<int>(gb) - static_cast<int>(rem) - 1);
  return 0;
}

int create_usb_partition(const char* device, const char* fs_type, const char* table_type) {
  const bool ok = take_device(device);
  const uint64_t blocks = ok ? GetPartitionBlocks(g_part_device) : 0;
  const uint64_t bytes = blocks * 1024;
  if (ok)
    std::printf("%s total sectors=%" PRIu64 " bytes=%" PRIu64 " %" PRIu64 "[GB}\n", g_part_device, blocks, bytes,
                bytes >> 30);
  if (blocks == 0) {
    std::printf("device[%s] access fail.\n", device != nullptr ? device : "");
    return -1;
  }
  const std::string fs = fs_type != nullptr ? fs_type : "";
  const bool fat = fs == "fat" || fs == "vfat";
  // parted knows FAT as fat32 (it refuses the word "fat").
  const char* parted_fs = fat ? "fat32" : fs == "xfs" ? "xfs" : "ext3";
  if (table_type != nullptr && std::strcmp(table_type, "gpt") == 0) {
    const std::string end = std::to_string(bytes / 512 * 512 / 1000000);
    if (!zero_head(g_part_device) || !parted(g_part_device, {"mklabel", "gpt"}) ||
        !parted(g_part_device, {"mkpart", "primary", parted_fs, "0", end})) {
      std::printf("%s:fail.\n", kUsbGpt);
      return -1;
    }
    return 0;
  }
  const std::string input = std::string("n\np\n1\n\n\nt\n") + (fat ? "c" : "83") + "\np\nw\n";
  if (!zero_head(g_part_device) || !tool_ok({"fdisk", g_part_device}, &input)) {
    std::printf("%s:fail.\n", kUsbMbr);
    return -1;
  }
  return 0;
}

int LibKestrunBin_LoadDiskSignature(const char* device, disk_signature* sig) {
  if (device == nullptr || sig == nullptr) return -1;
  return read_signature(device, sig) ? 0 : -1;
}

int DiskSignature(int argc, char** argv) {
  if (argc < 4 || argv == nullptr) {
    signature_usage();
    return 0;
  }
  const char* op = argv[2];
  if (std::strcmp(op, "--help") == 0 || std::strcmp(op, "-h") == 0) {
    signature_usage();
    return 0;
  }
  if (std::strcmp(op, "set") == 0) return signature_set(argc, argv);
  disk_signature sig{};
  if (!read_signature(argv[3], &sig)) return -1;
  print_signature(sig);
  return 0;
}

int IsMyDisk(const char* device) {
  if (device == nullptr) return -1;
  // A name is looked for in /dev; paths (and names) longer than 127 characters
  // are refused, not cut.
  std::string path;
  if (std::strstr(device, "/dev/") != nullptr) {
    if (std::strlen(device) > 127) return -1;
    path = device;
  } else {
    const std::string formed = std::string("/dev/") + device;
    if (std::strchr(device, '/') != nullptr || formed.size() > 127) return -1;
    path = sys_path(formed);
  }
  char mac[18];
  if (!unit_mac(mac)) return -1;
  disk_signature sig{};
  if (!read_signature(path.c_str(), &sig)) sig = disk_signature{};
  print_signature(sig);
  return std::strncmp(sig.mac_address, mac, 17) == 0 ? 1 : 0;
}

int DiskReadErrorCnt(int argc, char** argv) {
  if (argc < 4 || argv == nullptr || std::strlen(argv[2]) != 3 ||
      (std::strcmp(argv[2], "set") != 0 && std::strcmp(argv[2], "get") != 0)) {
    counter_usage();
    return 0;
  }
  const char* device = argv[3];
  if (std::strlen(device) > 127) return -1;
  uint8_t count[4] = {};
  if (std::strcmp(argv[2], "get") == 0) {
    const int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::printf("Err: read file open fail.(%s)\n", device);
      return 2;
    }
    const ssize_t n = pread(fd, count, 3, DISK_READERRORCNT_OFFSET);
    close(fd);
    if (n <= 0) {
      std::printf("Err: file read fail.(%s)\n", device);
      return 2;
    }
    std::printf("%d\n", std::atoi(reinterpret_cast<const char*>(count)));
    return 0;
  }
  bool chosen = false;
  OptScan opts{argc, argv, "cn:", 4};
  for (int c; (c = opts.next()) != 0;) {
    if (c == 'c') {
      std::memset(count, 0, sizeof count);
      chosen = true;
    } else if (c == 'n') {
      if (std::strlen(opts.arg) > 3) return 1;
      std::memset(count, 0, sizeof count);
      std::memcpy(count, opts.arg, std::strlen(opts.arg));
      chosen = true;
    } else {
      counter_usage();
      return 1;
    }
  }
  if (!chosen) return 0;  // nothing asked: the counter stays as it is
  const int fd = open(device, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("Err: write file open fail.(%s)\n", device);
    return 2;
  }
  const bool written = pwrite(fd, count, sizeof count, DISK_READERRORCNT_OFFSET) == 4 && fsync(fd) == 0;
  close(fd);
  if (!written) {
    std::printf("Err: file write fail.(%s)\n", device);
    return 2;
  }
  return 0;
}

int LibKestrunBin_GetDiskTemperature(int, const char* device) {
  struct stat st {};
  if (stat(sys_path(kSmartctl).c_str(), &st) != 0) {
    const int err = errno;
    std::printf("smartctl is not exist on this platform!");
    return err;
  }
  if ((st.st_mode & (S_IXUSR | S_IXGRP)) == 0) {
    std::printf("smartctl doesn't have a executable flag!");
    return 95;
  }
  if (device == nullptr || LibKestrunBin_IsTargetUseMarvelLHBA(device) != 1) return -1;
  std::string out;
  const int status = run_collect({kSmartctl, "-d", "marvell", "-A", device}, &out);
  if (status == -1) return errno != 0 ? errno : -1;
  size_t p = 0;
  while (p < out.size()) {
    size_t e = out.find('\n', p);
    if (e == std::string::npos) e = out.size();
    const std::string line = out.substr(p, e - p);
    p = e + 1;
    if (line.compare(0, 4, "194 ") != 0) continue;
    const std::vector<std::string> f = blank_fields(line);
    if (f.size() < 10 || LibKestrunBin_IsAllNumericStr(f[9].c_str(), static_cast<int>(f[9].size())) != 1) return -1;
    const int celsius = std::atoi(f[9].c_str());
    if (from_cmdline == 1) std::printf("%d\n", celsius);
    return 0;
  }
  return -1;
}

int LibKestrunBin_IsTargetUseMarvelLHBA(const char*) { return 1; }

int diskcntl(void) { return -1; }

}  // extern "C"
