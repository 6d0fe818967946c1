// The RAID and disk state model: the array, disk and group lists built from the
// diskinfo file, the md array information (seam replaced here) and mdadm, their
// searches and reports, and the whole-name mount test they rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "disk_internal.h"
#include "harness.h"
#include "kestrun_bin.h"
#include "raid_fixture.h"

namespace {

using kestrun::lib::MdArrayInfo;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::map<std::string, MdArrayInfo> g_md;  // by device name (md1, ...)

bool fake_md_info(int, const char* dev_path, MdArrayInfo* out) {
  std::string name(dev_path);
  auto it = g_md.find(name.substr(name.rfind('/') + 1));
  if (it == g_md.end()) return false;
  *out = it->second;
  return true;
}

MdArrayInfo md(int minor, int level, int raid, int active, int working, int failed, int spare) {
  MdArrayInfo i;
  i.major_version = 0;
  i.md_minor = minor;
  i.level = level;
  i.raid_disks = raid;
  i.state = 1;
  i.active_disks = active;
  i.working_disks = working;
  i.failed_disks = failed;
  i.spare_disks = spare;
  return i;
}

class RaidModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_md.clear();
    kestrun::lib::md_array_info = fake_md_info;
  }
  void TearDown() override { kestrun::lib::md_array_info = kestrun::lib::md_array_info_default; }

  void build() {
    LibKestrunBin_InitMdInfo();
    LibKestrunBin_InitDiskInfo();
    LibKestrunBin_InitPareInfo();
  }
  std::string show_md(const char* name) {
    testing::internal::CaptureStdout();
    last_result = LibKestrunBin_ShowMdInfo(name);
    return testing::internal::GetCapturedStdout();
  }
  std::string show_disk(const char* name) {
    testing::internal::CaptureStdout();
    last_result = LibKestrunBin_ShowDiskInfo(name);
    return testing::internal::GetCapturedStdout();
  }
  int members(const pareinfo* g) {
    int n = 0;
    for (const kestrun_list* p = g->members.next; p != &g->members; p = p->next) ++n;
    return n;
  }

  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
  raid::Unit unit{root};
  int last_result = 0;
};

TEST_F(RaidModel, StatusTextsAndCodes) {
  EXPECT_STREQ(str_md_level(5), "raid5");
  EXPECT_STREQ(str_md_level(10), "Unkown");
  EXPECT_STREQ(str_md_state(9), "write_mostly");
  EXPECT_STREQ(str_md_state(4), "Unkown");
  EXPECT_STREQ(str_diskinfo_value(0x1005), "raid5");
  EXPECT_STREQ(str_diskinfo_value(0x12), "degrade_removed");
  EXPECT_STREQ(str_diskinfo_value(0x4242), "unkown");

  unit.diskinfo("array1=raid5\ndisk1=array1\ndisk2=bogus\ndisk10=normal\n");
  unit.disk(1);
  unit.disk(2);
  unit.array(1, raid::detail("0.90", raid::kUuidA, 1, "raid5", 3, 3, "clean"), {});
  g_md["md1"] = md(1, 5, 3, 3, 3, 0, 0);
  build();
  EXPECT_EQ(LibKestrunBin_SearchArrayInfo("array1", SEARCH_BY_ARRAY_NAME)->diskinfo_status, 0x1005u);
  EXPECT_EQ(LibKestrunBin_SearchDiskInfo("disk1", SEARCH_BY_NAME)->diskinfo_status, 0x101u);
  EXPECT_EQ(LibKestrunBin_SearchDiskInfo("disk2", SEARCH_BY_NAME)->diskinfo_status, 0xffffu);
  EXPECT_EQ(LibKestrunBin_SearchDiskInfo("disk3", SEARCH_BY_NAME)->diskinfo_status, 0xffffu);  // no line
  EXPECT_THAT(show_disk("disk2"), HasSubstr("in_array(diskinfo) : unkown\n"));
  EXPECT_EQ(LibKestrunBin_SearchDiskInfo("disk1", 4098), nullptr);  // not a disk search mode
}

TEST_F(RaidModel, ArraysConsideredByBayCount) {
  struct Case {
    const char* max_disk;  // null: keyword missing
    const char* diskinfo;
    std::vector<std::string> arrays;  // table entries 3 on
    std::vector<std::string> features;
  } cases[] = {
      {"4", "array1=raid5\narray2=raid1\n", {"array1"}, {"DEVICE_MD1_REAL"}},
      {nullptr,
       "array1=\narray2=off\narray3=off\narray4=off\narray5=off\narray6=off\n",
       {"array1", "array2", "array3", "array4", "array5"},
       {"DEVICE_MD1_REAL", "DEVICE_MD2_REAL", "DEVICE_MD3_REAL", "DEVICE_MD4_REAL", "DEVICE_MD5_REAL"}},
      // A disk-backed array takes its feature from the disk; filling stops at the
      // first array with neither key.
      {"8", "array1_dev=disk3\narray2=raid1\narray4=raid1\n", {"array1", "array2"},
       {"DEVICE_HDD3_EDP", "DEVICE_MD2_REAL"}},
      {"3", "array1=raid5\n", {}, {}},
      // Never more than the table's 16 entries, whatever the bay count says.
      {"40",
       "array1=a\narray2=a\narray3=a\narray4=a\narray5=a\narray6=a\narray7=a\narray8=a\narray9=a\narray10=a\n"
       "array11=a\narray12=a\narray13=a\narray14=a\narray15=a\n",
       {"array1", "array2", "array3", "array4", "array5", "array6", "array7", "array8", "array9", "array10",
        "array11", "array12", "array13"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diskinfo);
    std::string features = "SUPPORT_RAID=on\nDEV_BOOT=md9\n";
    if (c.max_disk != nullptr) features += std::string("MAX_DISK_NUM=") + c.max_disk + "\n";
    root.write("/etc/nas_feature", features);
    unit.diskinfo(c.diskinfo);
    EXPECT_EQ(LibKestrunBin_InitMdInfo(), 0);
    EXPECT_STREQ(md_trans_tbl[0].feature_name, "DEV_BOOT");
    EXPECT_STREQ(md_trans_tbl[0].array_name, "array_boot");
    EXPECT_STREQ(md_trans_tbl[2].array_name, "array_swap");
    for (size_t i = 0; i + 3 < MD_TRANS_TBL_NUM; ++i) {
      const md_trans_entry& e = md_trans_tbl[i + 3];
      if (i < c.arrays.size()) {
        EXPECT_EQ(e.array_name, c.arrays[i]);
        if (i < c.features.size()) {
          EXPECT_EQ(e.feature_name, c.features[i]);
        }
      } else {
        EXPECT_STREQ(e.array_name, "") << i;
      }
    }
  }
}

TEST_F(RaidModel, HealthyArrayOf090Superblocks) {
  unit.diskinfo("array1=raid5\ndisk1=array1\ndisk2=array1\ndisk3=array1\ndisk4=normal\n");
  for (int n = 1; n <= 3; ++n)
    unit.disk(n, raid::examine_090(raid::kUuidA, 1, "raid5", 3, 3, "/dev/disk" + std::to_string(n) + "_6"));
  unit.disk(4, "", true);
  unit.array(1, raid::detail("0.90", raid::kUuidA, 1, "raid5", 3, 3, "clean"), {}, "/mnt/array1");
  unit.array(0, raid::detail("0.90", raid::kUuidB, 0, "raid1", 4, 4, "clean"), {});
  g_md["md1"] = md(1, 5, 3, 3, 3, 0, 0);
  g_md["md0"] = md(0, 1, 4, 4, 4, 0, 0);
  build();

  arrayinfo* a = LibKestrunBin_SearchArrayInfo("md1", SEARCH_BY_MD_NAME);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "array1");
  EXPECT_EQ(a->major, 9);
  EXPECT_STREQ(a->superblock.uuid, raid::kUuidA);  // "(local to host ...)" is not part of it
  EXPECT_EQ(a->superblock.preferred_minor, 1);
  EXPECT_EQ(a->superblock.raid_level, 5);
  EXPECT_EQ(a->superblock.total_devices, 3);
  EXPECT_GT(a->partition_info.total_size, 0u);  // mounted
  EXPECT_EQ(LibKestrunBin_SearchArrayInfo(raid::kUuidA, SEARCH_BY_UUID), a);
  EXPECT_STREQ(LibKestrunBin_SearchArrayInfo("md0", SEARCH_BY_MD_NAME)->name, "array_rootfs");
  EXPECT_EQ(LibKestrunBin_SearchArrayInfo("array1", 1), nullptr);

  pareinfo* g = LibKestrunBin_SearchPareInfo("array1", SEARCH_BY_ARRAY_NAME);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(members(g), 3);
  EXPECT_EQ(g->level, 5);
  EXPECT_EQ(g->raid_devices, 3);
  EXPECT_EQ(LibKestrunBin_SearchPareInfo(raid::kUuidA, SEARCH_BY_UUID), g);
  EXPECT_EQ(pareinfo_head.next->next, &pareinfo_head);  // disk4 has no superblock: no group of its own

  diskinfo* d1 = LibKestrunBin_SearchDiskInfo("disk1", SEARCH_BY_NAME);
  EXPECT_EQ(d1->status, 0x0fu);  // connected, powered, SCSI name, opened; not mounted
  EXPECT_STREQ(d1->scsiname, "sda");
  diskinfo* d4 = LibKestrunBin_SearchDiskInfo("disk4", SEARCH_BY_NAME);
  EXPECT_EQ(d4->status & DISK_STATUS_MOUNTED, DISK_STATUS_MOUNTED);
  EXPECT_EQ(d4->status & DISK_STATUS_POWERED, 0u);  // the panel shows rails 1 and 2 only

  const std::string report = show_md("/dev/md1");
  EXPECT_EQ(last_result, 0);
  EXPECT_THAT(report, MatchesRegex("Raid Information\n"
                                   "name               : array1\n"
                                   "md_name            : md1\n"
                                   "level              : raid5\n"
                                   "state              : active\n"
                                   "raid_disks         : 3\n"
                                   "active_disks       : 3\n"
                                   "working_disks      : 3\n"
                                   "failed_disks       : 0\n"
                                   "spare_disks        : 0\n"
                                   "diskinfo_status    : raid5\n"
                                   "uuid               : 3c0e2d4a:1f2b3c4d:5e6f7a8b:9c0d1e2f\n"
                                   "size total         : [1-9][0-9]*\n"
                                   "size used          : [0-9]+\n"
                                   "size avail         : [0-9]+\n"
                                   "used parcent       : [0-9]+\n"));
  EXPECT_EQ(show_md("md7"), "ARRAY         : md7\n  not exist\n");
  EXPECT_EQ(last_result, -1);

  const std::string disk = show_disk("/dev/disk2");
  EXPECT_EQ(disk,
            "Basic Information\n"
            "name               : disk2\n"
            "scsiname           : sdb\n"
            "status             : 0x0000000f\n"
            "uuid               : 3c0e2d4a:1f2b3c4d:5e6f7a8b:9c0d1e2f\n"
            "\n"
            "Signature Information\n"
            "sig.sig_ver        : 0.00\n"
            "sig.raw_device     : \n"
            "sig.mac_address    : \n"
            "sig.in_device      : \n"
            "sig.cryptinfo      : \n"
            "\n"
            "InArray Information\n"
            "in_array(diskinfo) : array1\n"
            "in_array(sb.uuid)  : no\n"
            "in_array(sb.minor) : array1\n"
            "par_array_level    : raid5\n"
            "size total         : 0\n"
            "size used          : 0\n"
            "size avail         : 0\n"
            "used parcent       : 0\n");
  EXPECT_EQ(show_disk("disk9"), "LibKestrunBin_ShowDiskInfo :   error\n");
  EXPECT_THAT(show_disk("disk4"), HasSubstr("par_array_level    : normal\nsize total         : "));
}

TEST_F(RaidModel, DegradedRebuildingForeignAndMissing) {
  unit.diskinfo("array1=raid5\ndisk1=array1\ndisk2=array1\ndisk3=array1\ndisk4=normal\n");
  // Bay 2 is empty; bay 3 rebuilds; bay 4 holds a disk of another unit's array.
  unit.disk(1, raid::examine_090(raid::kUuidA, 1, "raid5", 3, 2, "/dev/disk1_6"));
  unit.disk(3, raid::examine_090(raid::kUuidA, 1, "raid5", 3, 2, "/dev/disk3_6"));
  unit.disk(4, raid::examine_090(raid::kUuidB, 5, "raid10", 4, 4, "/dev/disk4_6"));
  unit.array(1, raid::detail("0.90", raid::kUuidA, 1, "raid5", 3, 2, "clean, degraded, recovering"), {});
  g_md["md1"] = md(1, 5, 3, 1, 2, 0, 1);
  testing::internal::CaptureStdout();
  build();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't get arrayinfo @ disk4\n");

  diskinfo* d2 = LibKestrunBin_SearchDiskInfo("disk2", SEARCH_BY_NAME);
  EXPECT_EQ(d2->status, 0x02u);  // powered only: not plugged, no device, no SCSI name
  EXPECT_STREQ(d2->superblock.uuid, "");
  EXPECT_EQ(d2->superblock.raid_devices, -1);

  pareinfo* g = LibKestrunBin_SearchPareInfo(raid::kUuidA, SEARCH_BY_UUID);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->array_name, "array1");
  EXPECT_EQ(members(g), 2);
  EXPECT_EQ(g->raid_devices - g->total_devices, 1);
  pareinfo* foreign = LibKestrunBin_SearchPareInfo(raid::kUuidB, SEARCH_BY_UUID);
  ASSERT_NE(foreign, nullptr);
  EXPECT_STREQ(foreign->array_name, "");
  EXPECT_EQ(foreign->level, -1);  // raid10 is stored as unknown

  EXPECT_THAT(show_md("md1"), HasSubstr("active_disks       : 1\nworking_disks      : 2\nfailed_disks       : 0\n"
                                        "spare_disks        : 1\n"));
  EXPECT_THAT(show_disk("disk4"), HasSubstr("in_array(sb.minor) : normal\npar_array_level    : normal\n"));
}

TEST_F(RaidModel, Version1SuperblocksGroupByArrayUuid) {
  unit.diskinfo("array1=raid1\ndisk1=array1\ndisk2=array1\n");
  unit.disk(1, raid::examine_12(raid::kUuid12, "11111111:22222222:33333333:44444444", "raid1", 2, "/dev/disk1_6"));
  unit.disk(2, raid::examine_12(raid::kUuid12, "55555555:66666666:77777777:88888888", "raid1", 2, "/dev/disk2_6"));
  unit.array(1, raid::detail("1.2", raid::kUuid12, 1, "raid1", 2, 2, "clean"), {});
  g_md["md1"] = md(1, 1, 2, 2, 2, 0, 0);
  build();
  diskinfo* d1 = LibKestrunBin_SearchDiskInfo("disk1", SEARCH_BY_NAME);
  EXPECT_STREQ(d1->superblock.uuid, raid::kUuid12);
  EXPECT_EQ(d1->superblock.preferred_minor, -1);
  EXPECT_EQ(d1->superblock.total_devices, -1);
  pareinfo* g = LibKestrunBin_SearchPareInfo(raid::kUuid12, SEARCH_BY_UUID);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(members(g), 2);
  EXPECT_STREQ(g->array_name, "array1");  // the array with the same uuid
  EXPECT_EQ(LibKestrunBin_SearchDiskInfo(raid::kUuid12, SEARCH_BY_UUID)->name, std::string("disk2"));
  // The newest record first: disk2 was added after disk1.
}

TEST_F(RaidModel, InactiveArrayAndMdadmMissing) {
  unit.diskinfo("array1=raid5\n");
  unit.array(1, "", {});  // the device exists but is no running array
  root.remove("/sbin/mdadm");
  root.write("/etc/libkestrun_bin.conf", "debug=0\n");
  testing::internal::CaptureStdout();
  debug = 102;
  LibKestrunBin_InitMdInfo();
  debug = 0;
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("md /dev/md1 is not exist(not active)\n"));
  arrayinfo* a = LibKestrunBin_SearchArrayInfo("array1", SEARCH_BY_ARRAY_NAME);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->level, -1);
  EXPECT_EQ(a->major, -1);
  EXPECT_STREQ(a->superblock.uuid, "");
}

TEST(MountTable, WholeDeviceAndMountPointFields) {
  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
  root.write("/proc/mounts",
             "rootfs / rootfs rw 0 0\n"
             "/dev/disk10_6 /mnt/disk10 xfs rw,noatime 0 0\n"
             "/dev/md1 /mnt/array1 ext3 rw 0 0\n");
  EXPECT_EQ(IsMounted("/mnt/disk1"), 0);  // only /mnt/disk10 is mounted
  EXPECT_EQ(IsMounted("/mnt/disk10"), 1);
  EXPECT_EQ(IsMounted("/dev/disk10_6"), 1);
  EXPECT_EQ(IsMounted("/dev/disk1"), 0);
  EXPECT_EQ(IsMounted("xfs"), 0);
  char type[8];
  EXPECT_EQ(LibKestrunBin_GetFsType(type, sizeof type, "/mnt/disk1"), -1);
  EXPECT_EQ(LibKestrunBin_GetFsType(type, sizeof type, "/mnt/disk10"), 0);
  EXPECT_STREQ(type, "xfs");
  char tiny[3];
  EXPECT_EQ(LibKestrunBin_GetFsType(tiny, sizeof tiny, "/mnt/array1"), -1);  // "ext3" does not fit
  root.remove("/proc/mounts");
  EXPECT_EQ(IsMounted("/mnt/disk10"), 0);
  EXPECT_EQ(LibKestrunBin_GetFsType(type, sizeof type, "/mnt/disk10"), -1);
}

}  // namespace
