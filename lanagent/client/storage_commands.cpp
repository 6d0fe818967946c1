// The client's storage queries: the array, disk and USB summary, the volume
// table, the detail of one disk or array, and the LVM volumes. Each reply is read
// with the bounded reader, so that no count in it leads past the datagram.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/client_run.h"
#include "client/commands.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/dump.h"
#include "protocol/transport.h"

namespace lanagent::client {

namespace {

constexpr size_t kRaidEntriesAt = 64, kVolumeEntries = 8, kVolumePathLen = 64, kDetailPathAt = 64,
                 kDetailPathLen = 64, kLvmNameAt = 12, kLvmNameLen = 32, kLvmFsTypeAt = 52, kLvmPathAt = 92,
                 kLvmPathLen = 64, kLvmIndexesAt = 15;
constexpr uint32_t kLvmIndexMin = 110, kLvmIndexMax = 420, kLvmIndexDefault = 110;
constexpr uint8_t kKindArray = 0, kKindDisk = 1, kKindUsb = 2;

const char* type_name(uint32_t type) {
  constexpr struct {
    uint32_t type;
    const char* name;
  } kNames[] = {{1, " normal"}, {4, " raid1"}, {5, " raid5"}, {12, " raid6"}, {13, " raid50"},
                {14, " raid60"}, {15, " raid51"}, {16, " raid61"}};
  for (const auto& n : kNames)
    if (n.type == type) return n.name;
  return " unknow type";
}

void print_type(uint32_t type) {
  std::printf(" hdd_type %d", static_cast<int>(type));
  std::puts(type_name(type));
}

void print_blocks64(kestrun::ByteReader& in) {
  for (const char* label : {" block_size ", " block_all ", " block_free ", " block_free_user "})
    std::printf("%s%" PRIu64 "\n", label, in.le64());
}

void print_raid_info(const ClientRun& run) {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  const uint32_t pkt_ver = in.le32();
  const uint16_t len = in.le16();
  in.seek(8);
  const unsigned arrays = in.u8(), disks = in.u8(), usbs = in.u8(), lvm_count = in.u8();
  if (run.debug())
    kestrun::debug_print("%s", DumpText(p.data(), "payload", p.data(), std::min<size_t>(len, p.size())).c_str());
  std::printf("len=%d\n", len);
  std::printf("max_array_count=%d\n", arrays);
  std::printf("max_hdd_count=%d\n", disks);
  std::printf("max_usb_count=%d\n", usbs);
  std::printf("lvm volume count=%d\n", lvm_count);
  std::printf("pkt_ver=0x%08x\n", pkt_ver);
  std::puts("---diskinfo---");
  in.seek(kRaidEntriesAt);
  for (unsigned i = 0; i < arrays + disks + usbs; ++i) {
    const uint8_t kind = in.u8(), index = in.u8(), status = in.u8(), status_index = in.u8();
    const auto lvm = static_cast<int16_t>(in.le16()), lvm_cnt = static_cast<int16_t>(in.le16());
    if (!in.ok()) break;  // the reply ends before its counts say
    if (kind == kKindArray)
      std::printf(" array%d status %d lvm %d lvm_cnt %d\n", index, status, lvm, lvm_cnt);
    else if (kind == kKindDisk)
      std::printf(" disk%d status %d status_index %d lvm %d lvm_cnt %d\n", index, status, status_index, lvm, lvm_cnt);
    else if (kind == kKindUsb)
      std::printf(" usb_disk%d status %d\n", index, status);
  }
  std::puts("--------------");
}

void print_volume_table() {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  for (size_t i = 0; i < kVolumeEntries; ++i) {
    const uint32_t type = in.le32();
    const uint32_t index = in.le32();
    uint32_t v[5];
    for (uint32_t& x : v) x = in.le32();
    const std::string path(in.text(kVolumePathLen));
    if (!in.ok()) break;
    std::printf("---disk%d---\n", static_cast<int>(index + 1));
    print_type(type);
    std::printf(" fs_type %d\n", static_cast<int>(v[0]));
    std::printf(" block_size %d\n", static_cast<int>(v[1]));
    std::printf(" block_all %d\n", static_cast<int>(v[2]));
    std::printf(" block_free %d\n", static_cast<int>(v[3]));
    std::printf(" block_free_user %d\n", static_cast<int>(v[4]));
    std::printf(" path %s\n", path.c_str());
    std::puts("------------");
  }
}

void print_hdd_detail() {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  in.seek(8);
  const uint32_t index = in.le32();
  const uint8_t kind = in.u8();
  in.seek(16);
  const uint32_t type = in.le32();
  const uint32_t object = in.le32();
  const uint32_t fs_type = in.le32();
  if (kind == kKindArray) std::printf("---array%d---\n", static_cast<int>(index));
  else if (kind == kKindDisk) std::printf("---disk%d---\n", static_cast<int>(index));
  else if (kind == kKindUsb) std::printf("---USB%d---\n", static_cast<int>(index));
  print_type(type);
  std::printf(" index %d\n", static_cast<int>(object));
  std::printf(" fs_type %d\n", static_cast<int>(fs_type));
  in.seek(32);
  print_blocks64(in);
  in.seek(kDetailPathAt);
  std::printf(" path %s\n", std::string(in.text(kDetailPathLen)).c_str());
  std::puts("------------");
}

void print_lvm_detail() {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  in.seek(8);
  const uint32_t index = in.le32();
  in.seek(kLvmNameAt);
  const std::string name(in.text(kLvmNameLen));
  in.seek(kLvmFsTypeAt);
  const uint32_t fs_type = in.le32();
  std::printf(" -- lvm volume index lvm%d0 --\n", static_cast<int>(index));
  std::printf(" lvm volume name %s\n", name.c_str());
  std::printf(" fs_type %d\n", static_cast<int>(fs_type));
  in.seek(60);  // the record is packed: its 64-bit fields start here
  print_blocks64(in);
  in.seek(kLvmPathAt);
  std::printf(" path %s\n", std::string(in.text(kLvmPathLen)).c_str());
  std::puts(" ------------");
}

void print_lvm_volumes() {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  in.seek(8);
  const unsigned count = in.u8();
  std::printf("lvm volume count=%d\n", count);
  in.seek(kLvmIndexesAt);
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t index = in.le32();
    if (!in.ok()) break;
    std::printf("lvm volume index[%d]=%d\n", i, static_cast<int>(index));
  }
}

// "-C arrayN", "usbN", "diskN": the kind and number asked about.
void detail_target(const ClientRun& run, uint32_t* index, uint8_t* kind) {
  *kind = kKindDisk;
  *index = 1;
  if (run.argument.empty()) return;
  constexpr struct {
    std::string_view prefix;
    uint8_t kind;
  } kPrefixes[] = {{"array", kKindArray}, {"usb", kKindUsb}, {"disk", kKindDisk}};
  const std::string_view arg = run.argument;
  for (const auto& p : kPrefixes) {
    if (arg.substr(0, p.prefix.size()) != p.prefix) continue;
    *kind = p.kind;
    *index = static_cast<uint32_t>(std::strtoul(run.argument.c_str() + p.prefix.size(), nullptr, 10));
    return;
  }
  *kind = kKindArray;
}

}  // namespace

int hq_client_GetRaidInfo(ClientRun& run) {
  return broadcast_query(run, SendGetRaidInfo, {}, [&] { print_raid_info(run); });
}

int hq_client_InfoRaid(ClientRun& run) { return broadcast_query(run, SendInfoRaid, {}, print_volume_table, true); }

int hq_client_GetHDDInfoDetail(ClientRun& run) {
  uint32_t index = 0;
  uint8_t kind = 0;
  detail_target(run, &index, &kind);
  uint8_t request[8] = {};
  kestrun::store_le32(request, index);
  request[4] = kind;
  return broadcast_query(run, SendGetHDDInfoDetail, request, print_hdd_detail, true);
}

int hq_client_GetLVMInfoDetail(ClientRun& run) {
  const uint32_t index = run.argument.empty()
                             ? kLvmIndexDefault
                             : static_cast<uint32_t>(std::strtoul(run.argument.c_str(), nullptr, 10));
  if (index < kLvmIndexMin || index > kLvmIndexMax) {
    std::puts("Error: invalid argument! ");
    return -1;
  }
  uint8_t request[4];
  kestrun::store_le32(request, index);
  return broadcast_query(run, SendGetLVMInfoDetail, request, print_lvm_detail, true);
}

int hq_client_GetLVMVolumeInfo(ClientRun& run) {
  return broadcast_query(run, SendGetLVMVolumeInfo, {}, print_lvm_volumes, true);
}

}  // namespace lanagent::client
