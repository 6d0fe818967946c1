// The client's storage queries: the array, disk and USB summary, the volume
// table, the detail of one disk or array, and the LVM volumes. Each reply is read
// with the bounded reader, so that no count in it leads past the datagram.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_run.h"
#include "client/commands.h"
#include "client/json_out.h"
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

// The type name as the text form shows it, without its leading space.
std::string type_word(uint32_t type) { return std::string(type_name(type)).substr(1); }

// The four usage fields of the detail records, in record order.
struct Blocks {
  uint64_t block_size = 0, block_all = 0, block_free = 0, block_free_user = 0;
};

Blocks read_blocks64(kestrun::ByteReader& in) {
  Blocks b;
  for (uint64_t* v : {&b.block_size, &b.block_all, &b.block_free, &b.block_free_user}) *v = in.le64();
  return b;
}

void print_blocks64(const Blocks& b) {
  std::printf(" block_size %" PRIu64 "\n", b.block_size);
  std::printf(" block_all %" PRIu64 "\n", b.block_all);
  std::printf(" block_free %" PRIu64 "\n", b.block_free);
  std::printf(" block_free_user %" PRIu64 "\n", b.block_free_user);
}

void add_blocks(Json& j, const Blocks& b) {
  j["block_size"] = b.block_size;
  j["block_all"] = b.block_all;
  j["block_free"] = b.block_free;
  j["block_free_user"] = b.block_free_user;
}

struct RaidEntry {
  uint8_t kind, index, status, status_index;
  int16_t lvm, lvm_cnt;
};

struct RaidInfo {
  uint32_t pkt_ver = 0;
  uint16_t len = 0;
  unsigned arrays = 0, disks = 0, usbs = 0, lvm_count = 0;
  std::vector<RaidEntry> entries;  // as far as the reply holds them
};

RaidInfo decode_raid_info(std::span<const uint8_t> p) {
  kestrun::ByteReader in(p.data(), p.size());
  RaidInfo r;
  r.pkt_ver = in.le32();
  r.len = in.le16();
  in.seek(8);
  r.arrays = in.u8();
  r.disks = in.u8();
  r.usbs = in.u8();
  r.lvm_count = in.u8();
  in.seek(kRaidEntriesAt);
  for (unsigned i = 0; i < r.arrays + r.disks + r.usbs; ++i) {
    RaidEntry e{};
    e.kind = in.u8();
    e.index = in.u8();
    e.status = in.u8();
    e.status_index = in.u8();
    e.lvm = static_cast<int16_t>(in.le16());
    e.lvm_cnt = static_cast<int16_t>(in.le16());
    if (!in.ok()) break;  // the reply ends before its counts say
    r.entries.push_back(e);
  }
  return r;
}

void print_raid_info(const ClientRun& run) {
  const auto p = AcpPayload();
  const RaidInfo r = decode_raid_info(p);
  if (run.debug())
    kestrun::debug_print("%s", DumpText(p.data(), "payload", p.data(), std::min<size_t>(r.len, p.size())).c_str());
  if (run.json != nullptr) {
    Json entries = Json::array();
    for (const RaidEntry& e : r.entries)
      entries.push_back({{"kind", e.kind},
                         {"index", e.index},
                         {"status", e.status},
                         {"status_index", e.status_index},
                         {"lvm", e.lvm},
                         {"lvm_cnt", e.lvm_cnt}});
    json_reply(run, {{"pkt_ver", r.pkt_ver},
                     {"len", r.len},
                     {"max_array_count", r.arrays},
                     {"max_hdd_count", r.disks},
                     {"max_usb_count", r.usbs},
                     {"lvm_volume_count", r.lvm_count},
                     {"entries", entries}});
    return;
  }
  std::printf("len=%d\n", r.len);
  std::printf("max_array_count=%d\n", r.arrays);
  std::printf("max_hdd_count=%d\n", r.disks);
  std::printf("max_usb_count=%d\n", r.usbs);
  std::printf("lvm volume count=%d\n", r.lvm_count);
  std::printf("pkt_ver=0x%08x\n", r.pkt_ver);
  std::puts("---diskinfo---");
  for (const RaidEntry& e : r.entries) {
    if (e.kind == kKindArray)
      std::printf(" array%d status %d lvm %d lvm_cnt %d\n", e.index, e.status, e.lvm, e.lvm_cnt);
    else if (e.kind == kKindDisk)
      std::printf(" disk%d status %d status_index %d lvm %d lvm_cnt %d\n", e.index, e.status, e.status_index, e.lvm,
                  e.lvm_cnt);
    else if (e.kind == kKindUsb)
      std::printf(" usb_disk%d status %d\n", e.index, e.status);
  }
  std::puts("--------------");
}

struct VolumeEntry {
  uint32_t hdd_type, index, fs_type, block_size, block_all, block_free, block_free_user;
  std::string path;
};

std::vector<VolumeEntry> decode_volume_table(std::span<const uint8_t> p) {
  kestrun::ByteReader in(p.data(), p.size());
  std::vector<VolumeEntry> table;
  for (size_t i = 0; i < kVolumeEntries; ++i) {
    VolumeEntry e{};
    for (uint32_t* v : {&e.hdd_type, &e.index, &e.fs_type, &e.block_size, &e.block_all, &e.block_free,
                        &e.block_free_user})
      *v = in.le32();
    e.path = in.text(kVolumePathLen);
    if (!in.ok()) break;
    table.push_back(std::move(e));
  }
  return table;
}

void print_volume_table(const ClientRun& run) {
  const std::vector<VolumeEntry> table = decode_volume_table(AcpPayload());
  if (run.json != nullptr) {
    Json entries = Json::array();
    for (const VolumeEntry& e : table)
      entries.push_back({{"hdd_type", e.hdd_type},
                         {"type_name", type_word(e.hdd_type)},
                         {"index", e.index},
                         {"fs_type", e.fs_type},
                         {"block_size", e.block_size},
                         {"block_all", e.block_all},
                         {"block_free", e.block_free},
                         {"block_free_user", e.block_free_user},
                         {"path", e.path}});
    json_reply(run, {{"entries", entries}});
    return;
  }
  for (const VolumeEntry& e : table) {
    std::printf("---disk%d---\n", static_cast<int>(e.index + 1));
    print_type(e.hdd_type);
    std::printf(" fs_type %d\n", static_cast<int>(e.fs_type));
    std::printf(" block_size %d\n", static_cast<int>(e.block_size));
    std::printf(" block_all %d\n", static_cast<int>(e.block_all));
    std::printf(" block_free %d\n", static_cast<int>(e.block_free));
    std::printf(" block_free_user %d\n", static_cast<int>(e.block_free_user));
    std::printf(" path %s\n", e.path.c_str());
    std::puts("------------");
  }
}

void print_hdd_detail(const ClientRun& run) {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  const uint32_t pkt_ver = in.le32();
  const uint16_t len = in.le16();
  in.seek(8);
  const uint32_t index = in.le32();
  const uint8_t kind = in.u8();
  in.seek(16);
  const uint32_t type = in.le32();
  const uint32_t object = in.le32();
  const uint32_t fs_type = in.le32();
  in.seek(32);
  const Blocks blocks = read_blocks64(in);
  in.seek(kDetailPathAt);
  const std::string path(in.text(kDetailPathLen));
  if (run.json != nullptr) {
    Json j{{"pkt_ver", pkt_ver}, {"len", len},         {"index", index},     {"kind", kind},
           {"hdd_type", type},   {"type_name", type_word(type)}, {"object_index", object}, {"fs_type", fs_type}};
    add_blocks(j, blocks);
    j["path"] = path;
    json_reply(run, std::move(j));
    return;
  }
  if (kind == kKindArray) std::printf("---array%d---\n", static_cast<int>(index));
  else if (kind == kKindDisk) std::printf("---disk%d---\n", static_cast<int>(index));
  else if (kind == kKindUsb) std::printf("---USB%d---\n", static_cast<int>(index));
  print_type(type);
  std::printf(" index %d\n", static_cast<int>(object));
  std::printf(" fs_type %d\n", static_cast<int>(fs_type));
  print_blocks64(blocks);
  std::printf(" path %s\n", path.c_str());
  std::puts("------------");
}

void print_lvm_detail(const ClientRun& run) {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  const uint32_t pkt_ver = in.le32();
  const uint16_t len = in.le16();
  in.seek(8);
  const uint32_t index = in.le32();
  in.seek(kLvmNameAt);
  const std::string name(in.text(kLvmNameLen));
  const uint32_t hdd_type = in.le32();
  in.seek(kLvmFsTypeAt);
  const uint32_t fs_type = in.le32();
  in.seek(60);  // the record is packed: its 64-bit fields start here
  const Blocks blocks = read_blocks64(in);
  in.seek(kLvmPathAt);
  const std::string path(in.text(kLvmPathLen));
  if (run.json != nullptr) {
    Json j{{"pkt_ver", pkt_ver}, {"len", len},           {"index", index},
           {"name", name},       {"hdd_type", hdd_type}, {"fs_type", fs_type}};
    add_blocks(j, blocks);
    j["path"] = path;
    json_reply(run, std::move(j));
    return;
  }
  std::printf(" -- lvm volume index lvm%d0 --\n", static_cast<int>(index));
  std::printf(" lvm volume name %s\n", name.c_str());
  std::printf(" fs_type %d\n", static_cast<int>(fs_type));
  print_blocks64(blocks);
  std::printf(" path %s\n", path.c_str());
  std::puts(" ------------");
}

void print_lvm_volumes(const ClientRun& run) {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  in.seek(8);
  const unsigned count = in.u8();
  in.seek(kLvmIndexesAt);
  std::vector<uint32_t> indexes;
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t index = in.le32();
    if (!in.ok()) break;
    indexes.push_back(index);
  }
  if (run.json != nullptr) {
    json_reply(run, {{"count", count}, {"indexes", indexes}});
    return;
  }
  std::printf("lvm volume count=%d\n", count);
  for (size_t i = 0; i < indexes.size(); ++i)
    std::printf("lvm volume index[%zu]=%d\n", i, static_cast<int>(indexes[i]));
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

int hq_client_InfoRaid(ClientRun& run) { return broadcast_query(run, SendInfoRaid, {}, [&] { print_volume_table(run); }, true); }

int hq_client_GetHDDInfoDetail(ClientRun& run) {
  uint32_t index = 0;
  uint8_t kind = 0;
  detail_target(run, &index, &kind);
  uint8_t request[8] = {};
  kestrun::store_le32(request, index);
  request[4] = kind;
  return broadcast_query(run, SendGetHDDInfoDetail, request, [&] { print_hdd_detail(run); }, true);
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
  return broadcast_query(run, SendGetLVMInfoDetail, request, [&] { print_lvm_detail(run); }, true);
}

int hq_client_GetLVMVolumeInfo(ClientRun& run) {
  return broadcast_query(run, SendGetLVMVolumeInfo, {}, [&] { print_lvm_volumes(run); }, true);
}

}  // namespace lanagent::client
