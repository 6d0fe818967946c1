// Storage information replies: the array, disk and USB disk summary, the volume
// table with the usage of each mounted volume, the detail of one disk or array,
// the LVM volumes, the usage of one partition and a drive's identify data.
// Every builder reads the settings, the feature file and the mount table afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/dispatch.h"

namespace lanagent {

// ---- records ------------------------------------------------------------------

inline constexpr uint32_t kStoragePktVer = 0x00010000;

// Disk state codes of the hdd_type and status fields.
enum DiskState : uint32_t {
  kStateNone = 0,
  kStateNormal = 1,
  kStateUsb = 2,
  kStateJbod = 3,
  kStateRaid1 = 4,
  kStateRaid5 = 5,
  kStateRaid0 = 6,
  kStateRaid10 = 7,
  kStateLvm = 8,
  kStateDisconnected = 9,
  kStateStandby = 10,
  kStateFaulty = 11,
  kStateRaid6 = 12,
  kStateRaid50 = 13,
  kStateRaid60 = 14,
  kStateRaid51 = 15,
  kStateRaid61 = 16,
  kStateArrayOff = 18,
  kStateArrayMember = 19,
  kStateRaidStandby = 20,
  kStateStandbyRemoved = 21,
  kStateDegrade = 22,
  kStateDegradeRemoved = 23,
  kStateRemove = 24,
  kStateRemoveRemoved = 25,
  kStateMc = 26,
};

struct RaidInfoRecord {  // ACP_GET_RAIDINFO: header, then 8-byte entries
  static constexpr size_t kEntriesAt = 64, kEntrySize = 8;
  static constexpr size_t kLenAt = 4, kMaxArrayAt = 8, kMaxHddAt = 9, kMaxUsbAt = 10, kLvmCountAt = 11;
  static size_t size(size_t arrays, size_t disks, size_t usbs) { return (arrays + disks + usbs + 8) * kEntrySize; }
};

struct VolumeTable {  // ACP_INFO_RAID
  static constexpr size_t kEntries = 8, kEntrySize = 92, kPathAt = 28, kPathLen = 64;
  static constexpr size_t kSize = kEntries * kEntrySize;
};
static_assert(VolumeTable::kSize == 736, "the volume table is 736 bytes");
static_assert(VolumeTable::kPathAt + VolumeTable::kPathLen == VolumeTable::kEntrySize, "a volume entry is 92 bytes");

struct HddDetailRecord {  // ACP_GET_HDDINFO_DETAIL
  static constexpr size_t kSize = 128;
  static constexpr size_t kIndexAt = 8, kKindAt = 12, kTypeAt = 16, kObjectAt = 20, kFsTypeAt = 24, kBlockSizeAt = 32,
                          kPathAt = 64, kPathLen = 64;
};
static_assert(HddDetailRecord::kPathAt + HddDetailRecord::kPathLen == HddDetailRecord::kSize, "128 bytes");

struct LvmIndexList {  // ACP_GET_LVMVOLUME_INFO
  static constexpr size_t kCountAt = 8, kIndexesAt = 15;
  static size_t size(size_t n) { return (n + 4) * 4; }
};

struct LvmVolumeRecord {  // ACP_GET_LVMINFO_DETAIL, packed
  static constexpr size_t kSize = 156;
  static constexpr size_t kIndexAt = 8, kNameAt = 12, kNameLen = 32, kTypeAt = 44, kObjectAt = 48, kFsTypeAt = 52,
                          kBlockSizeAt = 60, kPathAt = 92, kPathLen = 64;
};
static_assert(LvmVolumeRecord::kPathAt + LvmVolumeRecord::kPathLen == LvmVolumeRecord::kSize, "156 bytes");

struct PartitionRecord {  // ACP_PART
  static constexpr size_t kSize = 96, kPathAt = 28, kPathLen = 64, kSectorsAt = 92;
};
static_assert(PartitionRecord::kSectorsAt + 4 == PartitionRecord::kSize, "96 bytes");

struct IdentifyRecord {  // ACP_INFO_HDD
  static constexpr size_t kSize = 512, kPathLen = 64, kMinRequest = 96, kLines = 32, kLineLen = 255;
};

// ---- state codes ----------------------------------------------------------------

// The code of a RAID level name ("jbod" ... "raid61"), 1 for any other text.
uint32_t RaidLevelCode(const std::string& value);
// The code of a disk's settings value.
uint32_t GetDiskInfoStatus(const std::string& value);

// ---- builders -------------------------------------------------------------------

uint32_t FillACPGetRaidInfoReplyPacket(ReplyBuffer& reply);
uint32_t FillRaidInfoPacket(ReplyBuffer& reply);
uint32_t FillRaidInfoPacketStandby(ReplyBuffer& reply);
uint32_t FillACPGetHDDInfoDetailReplyPacket(ReplyBuffer& reply);
uint32_t FillACPGetLVMVolumeInfoReplyPacket(ReplyBuffer& reply);
uint32_t FillACPGetLVMInfoDetailReplyPacket(ReplyBuffer& reply);
uint32_t FillPartitionPacket(ReplyBuffer& reply);
uint32_t FillInfoHddPacket(ReplyBuffer& reply);

// The volume table in standby or not, and the partition reply in standby or not:
// the dispatcher's entries.
uint32_t AcpInfoRaid(ReplyBuffer& reply);
uint32_t AcpPartition(ReplyBuffer& reply);

}  // namespace lanagent
