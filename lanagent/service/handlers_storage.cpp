// Storage information replies. Records are cleared, then written field by field;
// missing settings give state 0 or no entry, never a failed request.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/bytes.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "misc/misc.h"
#include "protocol/dump.h"
#include "protocol/transport.h"
#include "service/sources.h"
#include "service/state.h"
#include "service/storage.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr char kDiskInfo[] = "/etc/tavik/diskinfo";
constexpr char kPvList[] = "/tmp/pvlist";
constexpr char kLvList[] = "/tmp/lvlist";
constexpr size_t kListLine = 127;       // characters of a list line looked at
constexpr size_t kMountsRead = 10240;   // bytes of /proc/mounts searched for USB disks
constexpr int kUsbVolumes = 4;          // USB disks the volume table looks for
constexpr size_t kMaxListed = 255;      // a u8 count
constexpr uint64_t kUnmountedBlockSize = 512, kUnmountedBlocks = 2048;

constexpr uint8_t kKindArray = 0, kKindDisk = 1, kKindUsb = 2;

bool debug_on() { return (run_flags() & kRunDebug) != 0; }

std::string diskinfo(const std::string& key) { return setting(kDiskInfo, key.c_str()).value_or(""); }

// A model count (decimal, read into 8 bytes) as the u8 of a record, or -1 when
// it lies outside 0 to 255.
int feature_count(const char* keyword) {
  char text[8] = {};
  if (LibKestrunBin_GetConfValInStringByKey(text, sizeof text, keyword) != 0) return 0;
  const long n = std::strtol(text, nullptr, 10);
  return n < 0 || n > static_cast<long>(kMaxListed) ? -1 : static_cast<int>(n);
}

// The decimal number at the start of `s` (0 when none), as atoi reads it.
long leading_number(std::string_view s) { return std::strtol(std::string(s).c_str(), nullptr, 10); }

// ---- usage ------------------------------------------------------------------------

struct Usage {
  uint32_t fs_type = 0;
  uint64_t block_size = kUnmountedBlockSize;
  uint64_t blocks = kUnmountedBlocks;
  uint64_t bfree = 0;
  uint64_t bavail = 0;
  uint64_t files = 0;
  uint64_t ffree = 0;
};

// The file system statistics of a mounted path; the fixed figures of an unmounted one.
Usage usage_of(const std::string& path, bool* mounted = nullptr) {
  Usage u;
  struct statfs st {};
  const bool ok = IsMount(path.c_str()) == 1 && statfs(kestrun::sys_path(path).c_str(), &st) == 0;
  if (ok) {
    u.fs_type = static_cast<uint32_t>(st.f_type);
    u.block_size = static_cast<uint64_t>(st.f_bsize);
    u.blocks = st.f_blocks;
    u.bfree = st.f_bfree;
    u.bavail = st.f_bavail;
    u.files = st.f_files;
    u.ffree = st.f_ffree;
  }
  if (mounted != nullptr) *mounted = ok;
  return u;
}

// Size in bytes of a block device as blockdev reports it; 0 when it cannot tell.
uint64_t device_bytes(const std::string& device) {
  std::string out;
  kestrun::RunSpec spec;
  spec.argv = {"blockdev", "--getsize64", device};
  spec.output = &out;
  spec.discard_stderr = true;
  kestrun::run_tool(spec);
  return std::strtoull(out.c_str(), nullptr, 10);
}

// ---- LVM lists ---------------------------------------------------------------------

// The lines of a list file, each cut to what is looked at; false when it is missing.
bool list_lines(const char* file, std::vector<std::string>* lines) {
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path(file), &text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines->push_back(text.substr(start, std::min(end - start, kListLine)));
    start = end + 1;
  }
  return true;
}

// Whether `line` holds `name` not followed by another digit: the lists of
// lvm_disk1 are not those of lvm_disk10.
bool holds_name(const std::string& line, const std::string& name) {
  for (size_t p = line.find(name); p != std::string::npos; p = line.find(name, p + 1)) {
    const size_t end = p + name.size();
    if (end >= line.size() || line[end] < '0' || line[end] > '9') return true;
  }
  return false;
}

struct LvmOf {
  int16_t lvm = 0;
  int16_t count = 0;
};

// Whether a disk or array ("/dev/lvm_disk1", "/dev/lvm_array2") has LVM, and its volumes.
LvmOf lvm_of(const std::string& name) {
  LvmOf r;
  std::vector<std::string> pv, lv;
  if (!list_lines(kPvList, &pv)) return r;
  for (const std::string& l : pv)
    if (holds_name(l, name)) r.lvm = 1;
  if (r.lvm == 0) return r;
  list_lines(kLvList, &lv);
  for (const std::string& l : lv)
    if (holds_name(l, name) && r.count < INT16_MAX) ++r.count;
  return r;
}

size_t lvmvolume_allcount() {
  std::vector<std::string> lv;
  list_lines(kLvList, &lv);
  return std::min(lv.size(), kMaxListed);
}

// The volume index of an /tmp/lvlist line: the number between a second "lvm" and
// the next '_'; false for a line without those markers.
bool volume_index(const std::string& line, uint32_t* index) {
  const size_t first = line.find("lvm");
  if (first == std::string::npos) return false;
  const size_t second = line.find("lvm", first + 3);
  if (second == std::string::npos) return false;
  const size_t under = line.find('_', second + 3);
  if (under == std::string::npos) return false;
  *index = static_cast<uint32_t>(leading_number(std::string_view(line).substr(second + 3, under - second - 3)));
  return true;
}

// ---- state codes -----------------------------------------------------------------------

struct NamedState {
  const char* text;
  uint32_t code;
};

constexpr NamedState kLevels[] = {
    {"jbod", kStateJbod},     {"raid1", kStateRaid1},   {"raid5", kStateRaid5},   {"raid0", kStateRaid0},
    {"raid10", kStateRaid10}, {"raid6", kStateRaid6},   {"raid50", kStateRaid50}, {"raid60", kStateRaid60},
    {"raid51", kStateRaid51}, {"raid61", kStateRaid61},
};

constexpr NamedState kDiskValues[] = {
    {"normal", kStateNormal},
    {"mc", kStateMc},
    {"standby", kStateRaidStandby},
    {"standby_removed", kStateStandbyRemoved},
    {"degrade", kStateDegrade},
    {"degrade_removed", kStateDegradeRemoved},
    {"remove", kStateRemove},
    {"remove_removed", kStateRemoveRemoved},
};

// ---- record writers --------------------------------------------------------------------

void put_header(kestrun::ByteWriter& w, size_t len) {
  w.seek(0);
  w.le32(kStoragePktVer);
  w.le16(static_cast<uint16_t>(len));
}

// fs_type, then the four 64-bit figures from `at` (the LVM record packs them at 60).
void put_usage64(uint8_t* rec, size_t size, size_t fs_type_at, size_t blocks_at, const Usage& u) {
  kestrun::ByteWriter w(rec, size);
  w.seek(fs_type_at);
  w.le32(u.fs_type);
  w.seek(blocks_at);
  w.le64(u.block_size);
  w.le64(u.blocks);
  w.le64(u.bfree);
  w.le64(u.bavail);
}

void put_text(uint8_t* rec, size_t size, size_t at, const std::string& text, size_t field) {
  kestrun::ByteWriter w(rec, size);
  w.seek(at);
  w.text(text, field);
}

// ---- volume table ----------------------------------------------------------------------

class VolumeTableWriter {
 public:
  explicit VolumeTableWriter(std::vector<uint8_t>& rec) : rec_(rec) {}

  bool full() const { return n_ >= VolumeTable::kEntries; }

  // One entry at the next place; dropped once the table holds eight.
  void add(uint32_t type, const std::string& path, const Usage& u) {
    if (full()) return;
    kestrun::ByteWriter w(rec_.data() + n_ * VolumeTable::kEntrySize, VolumeTable::kEntrySize);
    w.le32(type);
    w.le32(static_cast<uint32_t>(n_));
    w.le32(u.fs_type);
    w.le32(static_cast<uint32_t>(u.block_size));
    w.le32(static_cast<uint32_t>(u.blocks));
    w.le32(static_cast<uint32_t>(u.bfree));
    w.le32(static_cast<uint32_t>(u.bavail));
    w.text(path, VolumeTable::kPathLen);
    ++n_;
  }
  void add_bare(uint32_t type) {
    Usage none;
    none.block_size = none.blocks = 0;
    add(type, "", none);
  }
  // A block device of iSCSI mode: its size as 256-byte units times 256.
  void add_device(uint32_t type, const std::string& device) {
    Usage u;
    u.block_size = device_bytes(device) / 256;
    u.blocks = 256;
    add(type, device, u);
  }

 private:
  std::vector<uint8_t>& rec_;
  size_t n_ = 0;
};

// ---- detail -------------------------------------------------------------------------

uint32_t detail_array(std::vector<uint8_t>& rec, uint32_t n) {
  kestrun::store_le32(&rec[HddDetailRecord::kObjectAt], n);
  const std::string value = diskinfo("array" + std::to_string(n));
  if (value.empty()) {
    debug_print("%s %d unknown %s\n", "FillACPGetHDDInfoDetailReplyPacket", static_cast<int>(n), "array");
    return ACP_RESULT_REFUSED;
  }
  const std::string path = "/mnt/array" + std::to_string(n);
  kestrun::store_le32(&rec[HddDetailRecord::kTypeAt], RaidLevelCode(value));
  put_usage64(rec.data(), rec.size(), HddDetailRecord::kFsTypeAt, HddDetailRecord::kBlockSizeAt, usage_of(path));
  put_text(rec.data(), rec.size(), HddDetailRecord::kPathAt, path, HddDetailRecord::kPathLen);
  return ACP_RESULT_OK;
}

uint32_t detail_disk(std::vector<uint8_t>& rec, uint32_t n) {
  const std::string key = "disk" + std::to_string(n);
  auto type = [&](uint32_t t) { kestrun::store_le32(&rec[HddDetailRecord::kTypeAt], t); };
  if (LibKestrunBin_IsConnectedDisk(static_cast<int>(n) - 1) == 0) {
    type(kStateDisconnected);
    return ACP_RESULT_OK;
  }
  if (IsLVMDisk(key.c_str()) == 1) {
    type(kStateLvm);
    return ACP_RESULT_OK;
  }
  const std::string value = diskinfo(key);
  if (value.empty()) return ACP_RESULT_OK;
  if (value == "standby" || value == "faulty") {
    type(value == "standby" ? kStateStandby : kStateFaulty);
    return ACP_RESULT_OK;
  }
  std::string path;
  if (value == "mc") {
    type(kStateMc);
    char base[256] = {};
    if (LibKestrunBin_GetConfValInStringByKey(base, sizeof base, "MOUNT_MC_BASE") != 0 || base[0] == '\0')
      return ACP_RESULT_OK;
    path = base + std::to_string(n);
  } else if (value == "normal") {
    type(kStateNormal);
    kestrun::store_le32(&rec[HddDetailRecord::kObjectAt], n);
    path = "/mnt/disk" + std::to_string(n);
  } else {
    // A member of an array ("array2"): the array answers for it. A value too
    // short to hold a number after its first five characters is no state at all.
    constexpr size_t kPrefix = 5;
    if (value.size() <= kPrefix) return ACP_RESULT_OK;
    const auto array = static_cast<uint32_t>(leading_number(std::string_view(value).substr(kPrefix)));
    kestrun::store_le32(&rec[HddDetailRecord::kIndexAt], array);
    return detail_array(rec, array);
  }
  put_usage64(rec.data(), rec.size(), HddDetailRecord::kFsTypeAt, HddDetailRecord::kBlockSizeAt, usage_of(path));
  put_text(rec.data(), rec.size(), HddDetailRecord::kPathAt, path, HddDetailRecord::kPathLen);
  return ACP_RESULT_OK;
}

uint32_t detail_usb(std::vector<uint8_t>& rec, uint32_t n) {
  if (iscsi_working_mode()) return ACP_RESULT_OK;
  const std::string path = "/mnt/usbdisk" + std::to_string(n);
  if (!mount_point_listed(path.c_str(), kMountsRead)) return ACP_RESULT_OK;
  debug_print("GetRaidInfo : found usb%d\n", static_cast<int>(n));
  kestrun::store_le32(&rec[HddDetailRecord::kTypeAt], kStateUsb);
  kestrun::store_le32(&rec[HddDetailRecord::kObjectAt], n);
  put_usage64(rec.data(), rec.size(), HddDetailRecord::kFsTypeAt, HddDetailRecord::kBlockSizeAt, usage_of(path));
  put_text(rec.data(), rec.size(), HddDetailRecord::kPathAt, path, HddDetailRecord::kPathLen);
  return ACP_RESULT_OK;
}

// The text of a request field: within the payload, cut at its first NUL.
std::string request_text(std::span<const uint8_t> p, size_t field) {
  const size_t n = std::min(p.size(), field);
  const char* c = reinterpret_cast<const char*>(p.data());
  return std::string(c, strnlen(c, n));
}

}  // namespace

uint32_t RaidLevelCode(const std::string& value) {
  for (const NamedState& s : kLevels)
    if (value == s.text) return s.code;
  return kStateNormal;
}

uint32_t GetDiskInfoStatus(const std::string& value) {
  if (value.empty()) return kStateNone;
  for (const NamedState& s : kLevels)
    if (value == s.text) return s.code;
  if (value.compare(0, 5, "array") == 0) return kStateArrayMember;
  for (const NamedState& s : kDiskValues)
    if (value == s.text) return s.code;
  return kStateNone;
}

uint32_t FillACPGetRaidInfoReplyPacket(ReplyBuffer& reply) {
  const int arrays = feature_count("MAX_ARRAY_NUM");
  const int disks = feature_count("MAX_DISK_NUM");
  const int usbs = feature_count("MAX_USBDISK_NUM");
  if (arrays < 0 || disks < 0 || usbs < 0) return ACP_RESULT_REFUSED;
  const size_t size = RaidInfoRecord::size(static_cast<size_t>(arrays), static_cast<size_t>(disks),
                                           static_cast<size_t>(usbs));
  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(size, 0);
  kestrun::ByteWriter w(rec.data(), rec.size());
  put_header(w, size);
  w.seek(RaidInfoRecord::kMaxArrayAt);
  w.u8(static_cast<uint8_t>(arrays));
  w.u8(static_cast<uint8_t>(disks));
  w.u8(static_cast<uint8_t>(usbs));
  w.u8(static_cast<uint8_t>(lvmvolume_allcount()));

  w.seek(RaidInfoRecord::kEntriesAt);
  auto entry = [&](uint8_t kind, int n, uint32_t status, uint32_t status_index, LvmOf lvm) {
    w.u8(kind);
    w.u8(static_cast<uint8_t>(n));
    w.u8(static_cast<uint8_t>(status));
    w.u8(static_cast<uint8_t>(status_index));
    w.le16(static_cast<uint16_t>(lvm.lvm));
    w.le16(static_cast<uint16_t>(lvm.count));
  };
  for (int n = 1; n <= arrays; ++n) {
    const std::string value = diskinfo("array" + std::to_string(n));
    if (value.empty()) {
      entry(kKindArray, n, kStateNone, 0, {});
    } else if (value == "off") {
      entry(kKindArray, n, kStateArrayOff, 0, {});
    } else {
      entry(kKindArray, n, RaidLevelCode(value), 0, lvm_of("/dev/lvm_array" + std::to_string(n)));
    }
  }
  for (int n = 1; n <= disks; ++n) {
    const std::string value = diskinfo("disk" + std::to_string(n));
    const uint32_t status = GetDiskInfoStatus(value);
    if (status == kStateNormal) {
      entry(kKindDisk, n, status, 0, lvm_of("/dev/lvm_disk" + std::to_string(n)));
    } else if (status == kStateArrayMember) {
      entry(kKindDisk, n, status, static_cast<uint32_t>(leading_number(std::string_view(value).substr(5))) & 0xFF, {});
    } else {
      entry(kKindDisk, n, status, 0, {});
    }
  }
  for (int n = 1; n <= usbs; ++n)
    entry(kKindUsb, n, diskinfo("usb_disk" + std::to_string(n)).empty() ? kStateNone : kStateUsb, 0, {});
  return ACP_RESULT_OK;
}

uint32_t FillRaidInfoPacket(ReplyBuffer& reply) {
  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(VolumeTable::kSize, 0);
  VolumeTableWriter table(rec);
  const bool iscsi = iscsi_working_mode();
  // A count the record cannot carry lists nothing of its kind.
  const int arrays = std::max(feature_count("MAX_ARRAY_NUM"), 0);
  const int disks = std::max(feature_count("MAX_DISK_NUM"), 0);

  for (int n = 1; n <= arrays && !table.full(); ++n) {
    const std::string value = diskinfo("array" + std::to_string(n));
    const uint32_t level = RaidLevelCode(value);
    if (value.empty() || level == kStateNormal) continue;
    if (iscsi) {
      table.add_device(level, "/dev/md" + std::to_string(value == "raid10" ? 4 : n + 1));
    } else {
      const std::string path = "/mnt/array" + std::to_string(n);
      table.add(level, path, usage_of(path));
    }
  }
  for (int n = 1; n <= disks && !table.full(); ++n) {
    const std::string key = "disk" + std::to_string(n);
    const std::string value = diskinfo(key);
    if (iscsi) {
      if (value == "normal") table.add_device(kStateNormal, "/dev/" + key + "_6");
      continue;
    }
    if (LibKestrunBin_IsConnectedDisk(n - 1) == 0) {
      table.add_bare(kStateDisconnected);
    } else if (IsLVMDisk(key.c_str()) == 1) {
      table.add_bare(kStateLvm);
    } else if (value == "standby") {
      table.add_bare(kStateStandby);
    } else if (value == "faulty") {
      table.add_bare(kStateFaulty);
    } else if (value == "normal") {
      const std::string path = "/mnt/" + key;
      table.add(kStateNormal, path, usage_of(path));
    } else {
      debug_print("%s : array.\n", key.c_str());
    }
  }
  if (!iscsi) {
    for (int u = 1; u <= kUsbVolumes && !table.full(); ++u) {
      const std::string path = "/mnt/usbdisk" + std::to_string(u);
      if (mount_point_listed(path.c_str(), kMountsRead)) table.add(kStateUsb, path, usage_of(path));
    }
  }
  return ACP_RESULT_OK;
}

uint32_t FillRaidInfoPacketStandby(ReplyBuffer& reply) {
  debug_print("<<unsupported command>>\n");
  reply.payload.assign(VolumeTable::kSize, 0);
  return ACP_RESULT_REFUSED;
}

uint32_t AcpInfoRaid(ReplyBuffer& reply) {
  return IsStandbyMode() == 1 ? FillRaidInfoPacketStandby(reply) : FillRaidInfoPacket(reply);
}

uint32_t FillACPGetHDDInfoDetailReplyPacket(ReplyBuffer& reply) {
  const auto p = AcpPayload();
  constexpr size_t kRequest = 5;  // u32 index, u8 kind
  if (p.size() < kRequest) return ACP_RESULT_REFUSED;
  kestrun::ByteReader in(p.data(), p.size());
  const uint32_t index = in.le32();
  const uint8_t kind = in.u8();

  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(HddDetailRecord::kSize, 0);
  kestrun::ByteWriter w(rec.data(), rec.size());
  put_header(w, HddDetailRecord::kSize);
  w.seek(HddDetailRecord::kIndexAt);
  w.le32(index);
  w.u8(kind);

  static constexpr const char* kKindNames[] = {"array", "disk", "usb"};
  constexpr char kName[] = "FillACPGetHDDInfoDetailReplyPacket";
  if (debug_on()) {
    if (kind <= kKindUsb) debug_print("%s : requested disk_info_status = %s\n", kName, kKindNames[kind]);
    else debug_print("%s : requested disk_info_status = %d\n", kName, kind);
    debug_print("%s", DumpText(p.data(), "request", p.data(), p.size()).c_str());
  }
  switch (kind) {
    case kKindArray: return detail_array(rec, index);
    case kKindDisk: return detail_disk(rec, index);
    case kKindUsb: return detail_usb(rec, index);
    default:
      debug_print("%s : requested disk_info_status = %d\n", kName, kind);
      return ACP_RESULT_OK;
  }
}

uint32_t FillACPGetLVMVolumeInfoReplyPacket(ReplyBuffer& reply) {
  constexpr char kName[] = "FillACPGetLVMVolumeInfoReplyPacket";
  // The file is read once: the count and the entries come from the same lines,
  // so a list that grows meanwhile cannot overrun the record.
  std::vector<std::string> lines;
  if (!list_lines(kLvList, &lines)) {
    debug_print(">[%s] error: /tmp/lvlist is not such file\n", kName);
    return ACP_RESULT_REFUSED;
  }
  const size_t n = std::min(lines.size(), kMaxListed);
  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(LvmIndexList::size(n), 0);
  kestrun::ByteWriter w(rec.data(), rec.size());
  put_header(w, rec.size());
  w.seek(LvmIndexList::kCountAt);
  w.u8(static_cast<uint8_t>(n));
  w.seek(LvmIndexList::kIndexesAt);
  size_t filled = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t index = 0;
    if (!volume_index(lines[i], &index)) continue;  // not a volume line
    debug_print(">[%s] lvmvolume_index[%d] = %d\n", kName, static_cast<int>(filled), static_cast<int>(index));
    w.le32(index);
    ++filled;
  }
  return ACP_RESULT_OK;
}

uint32_t FillACPGetLVMInfoDetailReplyPacket(ReplyBuffer& reply) {
  constexpr char kName[] = "FillACPGetLVMInfoDetailReplyPacket";
  const auto p = AcpPayload();
  if (p.size() < 4) return ACP_RESULT_REFUSED;
  const uint32_t index = kestrun::load_le32(p.data());
  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(LvmVolumeRecord::kSize, 0);
  kestrun::ByteWriter w(rec.data(), rec.size());
  put_header(w, LvmVolumeRecord::kSize);
  w.seek(LvmVolumeRecord::kIndexAt);
  w.le32(index);
  w.seek(LvmVolumeRecord::kTypeAt);
  w.le32(kStateLvm);
  w.le32(index);

  std::vector<std::string> lines;
  if (!list_lines(kLvList, &lines)) return ACP_RESULT_REFUSED;
  const std::string marker = "lvm" + std::to_string(index) + "_";
  for (const std::string& line : lines) {
    if (line.find(marker) == std::string::npos) continue;
    const std::string token = line.substr(0, line.find_first_of("<>"));
    const size_t slash = token.find("/lvm");
    if (slash == std::string::npos) continue;
    const std::string part = token.substr(slash + 1);
    debug_print(">[%s] lvm_disk_volume [%s]\n", kName, part.c_str());
    const size_t at = part.find(marker);
    const std::string name = at == std::string::npos ? "" : part.substr(at + marker.size());
    debug_print(">[%s] lvm_volume_name [%s]\n", kName, name.c_str());
    put_text(rec.data(), rec.size(), LvmVolumeRecord::kNameAt, name, LvmVolumeRecord::kNameLen);
    const std::string path = "/mnt/lvm/" + part;
    put_text(rec.data(), rec.size(), LvmVolumeRecord::kPathAt, path, LvmVolumeRecord::kPathLen);
    bool mounted = false;
    const Usage u = usage_of(path, &mounted);
    if (!mounted) {
      debug_print("IsMount() is fail. path[%s]\n", path.c_str());
      return ACP_RESULT_REFUSED;
    }
    put_usage64(rec.data(), rec.size(), LvmVolumeRecord::kFsTypeAt, LvmVolumeRecord::kBlockSizeAt, u);
    return ACP_RESULT_OK;
  }
  return ACP_RESULT_NO_VOLUME;
}

uint32_t FillPartitionPacket(ReplyBuffer& reply) {
  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(PartitionRecord::kSize, 0);
  // The path is read only within the payload.
  const std::string path = request_text(AcpPayload(), AcpPayload().size());
  debug_print("path:%s\n", path.c_str());
  kestrun::ByteWriter w(rec.data(), rec.size());
  uint32_t result = ACP_RESULT_OK;
  if (!path.empty() && IsMounted(path.c_str()) == 1) {
    struct statfs st {};
    if (statfs(kestrun::sys_path(path).c_str(), &st) != 0) {
      debug_print("ACP_Partition_Reply fail statfs(). path=%s\r\n", path.c_str());
      result = ACP_RESULT_REFUSED;
    } else {
      for (const uint64_t v : {static_cast<uint64_t>(st.f_type), static_cast<uint64_t>(st.f_bsize),
                               static_cast<uint64_t>(st.f_blocks), static_cast<uint64_t>(st.f_bfree),
                               static_cast<uint64_t>(st.f_bavail), static_cast<uint64_t>(st.f_files),
                               static_cast<uint64_t>(st.f_ffree)})
        w.le32(static_cast<uint32_t>(v));
    }
  }
  w.seek(PartitionRecord::kPathAt);
  w.text(path, PartitionRecord::kPathLen);
  w.le32(static_cast<uint32_t>(2 * GetPartitionBlocks("/dev/sda")));
  return result;
}

uint32_t AcpPartition(ReplyBuffer& reply) {
  if (IsStandbyMode() == 1) {
    reply.payload.assign(PartitionRecord::kSize, 0);
    return ACP_RESULT_OK;
  }
  return FillPartitionPacket(reply);
}

uint32_t FillInfoHddPacket(ReplyBuffer& reply) {
  std::vector<uint8_t>& rec = reply.payload;
  rec.assign(IdentifyRecord::kSize, 0);
  const ACPHeader h = AcpHeader();
  if (static_cast<size_t>(h.header_size) + AcpOptionSize() < IdentifyRecord::kMinRequest) {
    debug_print("** path:none\n");
    return ACP_RESULT_REFUSED;
  }
  const std::string dir = request_text(AcpPayload(), IdentifyRecord::kPathLen);
  debug_print("path:%s\n", dir.c_str());
  const std::string file = dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + "identify";
  // Without blocking, and only a regular file: a FIFO there would stop the daemon.
  const int fd = open(kestrun::sys_path(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ACP_RESULT_OK;
  struct stat st {};
  FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    close(fd);
    return ACP_RESULT_OK;
  }
  char line[IdentifyRecord::kLineLen + 1];
  for (size_t i = 0; i < IdentifyRecord::kLines && std::fgets(line, sizeof line, f) != nullptr; ++i) {
    unsigned short words[8] = {};
    std::sscanf(line, "%hx %hx %hx %hx %hx %hx %hx %hx", &words[0], &words[1], &words[2], &words[3], &words[4],
                &words[5], &words[6], &words[7]);
    for (size_t k = 0; k < 8; ++k) kestrun::store_le16(&rec[i * 16 + k * 2], words[k]);
  }
  std::fclose(f);
  return ACP_RESULT_OK;
}

}  // namespace lanagent
