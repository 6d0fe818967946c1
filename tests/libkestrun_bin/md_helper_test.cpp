// The array helper: the guessed diskinfo lines, the front panel's disk summary
// (every row of both tables), bay usage and the free md device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "disk_internal.h"
#include "harness.h"
#include "kestrun_bin.h"
#include "raid_fixture.h"

namespace {

using kestrun::lib::MdArrayInfo;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::map<std::string, bool> g_running;  // md devices that answer the array request

bool fake_md_info(int, const char* dev_path, MdArrayInfo* out) {
  std::string name(dev_path);
  if (!g_running[name.substr(name.rfind('/') + 1)]) return false;
  *out = MdArrayInfo{};
  out->md_minor = 1;
  return true;
}

class MdHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    g_running.clear();
    kestrun::lib::md_array_info = fake_md_info;
    const char* path = std::getenv("PATH");
    old_path = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    kestrun::lib::md_array_info = kestrun::lib::md_array_info_default;
    setenv("PATH", old_path.c_str(), 1);
  }

  std::string helper(std::vector<std::string> words) {
    std::vector<char*> argv;
    words.insert(words.begin(), "mdhelper");
    for (std::string& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    EXPECT_EQ(LibKestrunBin_MdHelper(static_cast<int>(argv.size()), argv.data()), 0);
    return testing::internal::GetCapturedStdout();
  }

  // A running array md<k> named array<k>, with its members' examine outputs.
  void array_of(int k, const char* level, const std::vector<int>& bays, int total, const char* uuid) {
    unit.array(k, raid::detail("0.90", uuid, k, level, static_cast<int>(bays.size()), total, "clean"), {});
    g_running["md" + std::to_string(k)] = true;
    for (int b : bays)
      unit.disk(b, raid::examine_090(uuid, k, level, static_cast<int>(bays.size()), total,
                                     "/dev/disk" + std::to_string(b) + "_6"));
  }

  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
  raid::Unit unit{root};
  std::string old_path;
};

TEST_F(MdHelper, GuessWithoutArrays) {
  unit.disk(1);
  unit.disk(2);
  EXPECT_EQ(helper({"diskinfo", "guess"}), "array1=off\narray2=off\ndisk1=normal\ndisk2=normal\ndisk3=normal\ndisk4=normal\n");
}

TEST_F(MdHelper, GuessHealthyAndDegraded) {
  unit.diskinfo("array1=raid5\n");
  array_of(1, "raid5", {1, 2, 3}, 3, raid::kUuidA);
  unit.disk(4);
  EXPECT_EQ(helper({"diskinfo", "guess"}),
            "array1=raid5\narray2=off\ndisk1=array1\ndisk2=array1\ndisk3=array1\ndisk4=normal\n");

  // Degraded: one member short. The other disks are tried with a read-only
  // trial mount, whose result decides between "array" and "normal".
  root.remove("/.fake/mdadm-out");
  root.mkdir("/.fake/mdadm-out");
  array_of(1, "raid5", {1, 2}, 2, raid::kUuidA);
  root.write("/.fake/mdadm-out/md1", raid::detail("0.90", raid::kUuidA, 1, "raid5", 3, 2, "clean, degraded"));
  for (int b : {1, 2})
    root.write("/.fake/mdadm-out/disk" + std::to_string(b) + "_6",
               raid::examine_090(raid::kUuidA, 1, "raid5", 3, 2, "/dev/disk" + std::to_string(b) + "_6"));
  unit.disk(4, "", true);  // mounted: no trial
  kt::FakeTool& mount = root.fake("mount").status(0);
  root.fake("umount");
  const std::string degraded =
      "Warning(0)!!! : Not match between 'raid devices counts' and 'raid total devices counts'\n"
      "Warning(0)!!! : Maybe array1 is degraded.\n"
      "array1=raid5\narray2=off\ndisk1=array1\ndisk2=array1\n";
  EXPECT_EQ(helper({"diskinfo", "guess"}),
            degraded + "disk3=array\ndisk4 : IS_MOUNT_OK condition\ndisk4=normal\n");
  ASSERT_EQ(mount.calls().size(), 1u);
  const std::vector<std::string> args = mount.calls()[0].args;
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-o");
  EXPECT_EQ(args[1], "ro");
  EXPECT_EQ(args[2], "/dev/disk3_6");
  EXPECT_THAT(args[3], MatchesRegex(".*/tmp/mount_test\\..*"));
  mount.status(32);
  EXPECT_EQ(helper({"diskinfo", "guess"}),
            degraded + "disk3=normal\ndisk4 : IS_MOUNT_OK condition\ndisk4=normal\n");
}

TEST_F(MdHelper, GuessTwoGroupsAndVersion1) {
  unit.diskinfo("array1=raid10\n");
  array_of(1, "raid1", {1, 2}, 2, raid::kUuidA);
  // A second group whose array is not running here.
  unit.disk(3, raid::examine_090(raid::kUuidB, 7, "raid1", 2, 2, "/dev/disk3_6"));
  unit.disk(4, raid::examine_090(raid::kUuidB, 7, "raid1", 2, 2, "/dev/disk4_6"));
  EXPECT_EQ(helper({"diskinfo", "guess"}),
            "can't get arrayinfo @ disk4\n"  // the newest disk record first
            "array1=raid10\narray2=off\ndisk1=array1\ndisk2=array1\ndisk3=array1\ndisk4=array1\n"
            "array1=raid1\narray2=off\ndisk1=array1\ndisk2=array1\ndisk3=normal\ndisk4=normal\n");

  // Version-1 members: no total in the examine output, so no degraded warning.
  root.remove("/.fake/mdadm-out");
  root.mkdir("/.fake/mdadm-out");
  root.write("/.fake/mdadm-out/md1", raid::detail("1.2", raid::kUuid12, 1, "raid1", 2, 1, "clean, degraded"));
  unit.disk(1, raid::examine_12(raid::kUuid12, "11111111:22222222:33333333:44444444", "raid1", 2, "/dev/disk1_6"));
  EXPECT_EQ(helper({"diskinfo", "guess"}),
            "array1=raid1\narray2=off\ndisk1=array1\ndisk2=normal\ndisk3=normal\ndisk4=normal\n");
}

TEST_F(MdHelper, ReportsThroughTheHelper) {
  unit.diskinfo("array1=raid5\ndisk1=array1\n");
  array_of(1, "raid5", {1, 2, 3}, 3, raid::kUuidA);
  const std::string md = helper({"mdinfo", "md1"});
  EXPECT_THAT(md, HasSubstr("uuid               : 3c0e2d4a:1f2b3c4d:5e6f7a8b:9c0d1e2f\n"
                            "raid_disks name    : disk1 disk2 disk3\nsize total         : 0\n"));
  EXPECT_THAT(helper({"diskinfo", "disk2"}), HasSubstr("in_array(sb.uuid)  : array1\n"));
  EXPECT_EQ(helper({"mdinfo"}), "");  // needs its operand
  EXPECT_EQ(helper({"nothing"}), "");
}

struct LcdCase {
  int bays;
  const char* array1;  // diskinfo value of array1 (label), or null
  std::vector<const char*> disks;
  const char* text;
};

TEST_F(MdHelper, FrontPanelSummaryRows) {
  const LcdCase cases[] = {
      // Two bays.
      {2, "raid1", {"normal", "normal"}, "HD    1,2           SINGLE"},
      {2, "raid1", {"remove", "normal"}, "HD  2  : SINGLE     1  : REMOVE"},
      {2, "raid1", {"normal", "degrade_removed"}, "HD  1  : SINGLE     2  : BROKEN"},
      // A two-bay unit has no data array records (arrays 1 to N - 3), so no label.
      {2, "raid0", {"array1", "array1"}, "HD 1-2 : "},
      {2, "raid1", {"array1", "degrade"}, "HD  1  :       2  : BROKEN"},
      {2, "raid1", {"remove_removed", "array1"}, "HD  2  :       1  : REMOVE"},
      {2, "raid1", {"standby", "standby"}, "HD Unknown\n"},
      // Four bays: singles with the others removed, in standby or broken.
      {4, nullptr, {"normal", "normal", "normal", "normal"}, "HD 1,2,3,4         SINGLE"},
      {4, nullptr, {"normal", "normal", "remove", "normal"}, "HD 1,2,4: SINGLE     3  : REMOVE"},
      {4, nullptr, {"remove", "normal", "remove", "normal"}, "HD 2,4  : SINGLE   1,3  : REMOVE"},
      {4, nullptr, {"remove", "remove", "remove", "normal"}, "HD  4   : SINGLE  1,2,3 : REMOVE"},
      {4, nullptr, {"normal", "standby", "normal", "normal"}, "HD 1,3,4: SINGLE     2  :STANDBY"},
      {4, nullptr, {"standby_removed", "normal", "standby", "normal"}, "HD 2,4  : SINGLE   1,3  :STANDBY"},
      {4, nullptr, {"normal", "standby", "standby", "standby"}, "HD  1   : SINGLE  2,3,4 :STANDBY"},
      {4, nullptr, {"normal", "normal", "normal", "degrade"}, "HD 1,2,3: SINGLE     4  : BROKEN"},
      {4, nullptr, {"degrade", "normal", "normal", "degrade"}, "HD 2,3  : SINGLE   1,4  : BROKEN"},
      {4, nullptr, {"degrade", "degrade", "normal", "degrade"}, "HD  3   : SINGLE  1,2,4 : BROKEN"},
      // Whole arrays.
      {4, "raid5", {"array1", "array1", "array1", "array1"}, "HD 1-2-3-4          RAID5 "},
      {4, "raid5", {"array2", "array2", "array2", "array2"}, "HD 1-2-3-4          "},
      // Three in an array and the fourth bay.
      {4, "raid5", {"array1", "array1", "array1", "normal"}, "HD 1-2-3: RAID5      4  : SINGLE"},
      {4, "raid5", {"array1", "standby", "array1", "array1"}, "HD 1-3-4: RAID5      2  :STANDBY"},
      {4, "raid5", {"array1", "array1", "array1", "remove"}, "HD 1-2-3: RAID5      4  : REMOVE"},
      {4, "jbod", {"degrade", "array1", "array1", "array1"}, "HD 2-3-4: JBOD       1  : BROKEN"},
      {4, "raid6", {"array2", "array2", "array2", "bogus"}, "HD Unknown\n"},
      // Two arrays.
      {4, "raid10", {"array1", "array1", "array2", "array2"}, "HD 1-2 : RAID10    3-4 : "},
      {4, "raid1", {"array1", "array1", "array2", "normal"}, "HD 1-2 : RAID1      3  : "},
      {4, "raid1", {"array2", "array1", "array2", "normal"}, "HD  2  : RAID1     1-3 : "},
      {4, "raid0", {"array2", "array1", "normal", "normal"}, "HD  2  : RAID0      1  : "},
      // One array of two and the other bays.
      {4, "raid1", {"array1", "array1", "normal", "normal"}, "HD 1-2 : RAID1     3,4 : SINGLE"},
      {4, "raid1", {"standby", "array1", "array1", "standby"}, "HD 2-3 : RAID1     1,4 :STANDBY"},
      {4, "raid1", {"remove", "remove", "array1", "array1"}, "HD 3-4 : RAID1     1,2 : REMOVE"},
      {4, "raid1", {"array1", "degrade", "array1", "degrade"}, "HD 1-3 : RAID1     2,4 : BROKEN"},
      {4, "raid1", {"array1", "array1", "normal", "standby"}, "HD 1-2 : RAID1  3SINGLE 4STANDBY"},
      {4, "raid1", {"remove", "array1", "array1", "normal"}, "HD 2-3 : RAID1  4SINGLE 1REMOVE"},
      {4, "raid1", {"array1", "array1", "degrade", "normal"}, "HD 1-2 : RAID1  4SINGLE 3BROKEN"},
      {4, "raid1", {"array1", "array1", "standby", "remove"}, "HD 1-2 : RAID1  3STANDBY 4REMOVE"},
      {4, "raid1", {"array1", "array1", "degrade", "standby"}, "HD 1-2 : RAID1  4STANDBY 3BROKEN"},
      {4, "raid1", {"array1", "array1", "remove", "degrade"}, "HD 1-2 : RAID1  3REMOVE  4BROKEN"},
      {4, "raid1", {"array2", "array2", "bogus", "bogus"}, "HD Unknown\n"},
      // One array of one, with exactly one broken bay.
      {4, "raid0", {"array1", "degrade", "normal", "normal"}, "HD  1  : RAID0     3,4 : SINGLE"},
      {4, "raid0", {"degrade", "array1", "standby", "standby"}, "HD  2  : RAID0     3,4 : STANDBY"},
      {4, "raid0", {"remove", "degrade", "array1", "remove"}, "HD  3  : RAID0     1,4 : REMOVE"},
      {4, "raid0", {"normal", "standby", "degrade", "array1"}, "HD  4  : RAID0  1SINGLE 2STANDBY"},
      {4, "raid0", {"array1", "remove", "degrade", "normal"}, "HD  1  : RAID0  4SINGLE 2REMOVE"},
      {4, "raid0", {"array1", "remove", "degrade", "standby"}, "HD  1  : RAID0  4STANDBY 2REMOVE"},
      {4, "raid0", {"array1", "normal", "normal", "normal"}, "HD Unknown\n"},  // no broken bay
      {4, "raid0", {"array1", "degrade", "degrade", "normal"}, "HD Unknown\n"},
      {4, nullptr, {"bogus", "bogus", "bogus", "bogus"}, "HD Unknown\n"},
      // Other bay counts.
      {3, nullptr, {"normal", "normal", "normal"}, "Unsupported system disk number\n"},
  };
  // The summary reads the diskinfo file only: no tools to run for each case.
  root.remove("/sbin/mdadm");
  root.remove("/usr/local/sbin/panelctl");
  for (const LcdCase& c : cases) {
    SCOPED_TRACE(c.text);
    root.write("/etc/nas_feature", "MAX_DISK_NUM=" + std::to_string(c.bays) +
                                       "\nMAX_ARRAY_NUM=2\nSUPPORT_HOT_SWAP=on\nDEVICE_MD1_REAL=md1\n");
    std::string info = c.array1 != nullptr ? std::string("array1=") + c.array1 + "\n" : "";
    for (size_t n = 0; n < c.disks.size(); ++n) info += "disk" + std::to_string(n + 1) + "=" + c.disks[n] + "\n";
    unit.diskinfo(info);
    root.write("/dev/md1", "");
    EXPECT_EQ(helper({"diskmode"}), c.text);
  }
}

TEST_F(MdHelper, BayUsageAndFreeMdDevice) {
  root.write("/etc/nas_feature", "MAX_DISK_NUM=2\nMAX_ARRAY_NUM=1\nSUPPORT_HOT_SWAP=on\nDEVICE_MD1_REAL=md1\n"
                                 "DEVICE_HDD1_LINK=disk1_6\n");
  unit.disk(1, "", true);
  unit.disk(2);
  // On two bays the last two values are 0; an unmounted disk gives 0.
  EXPECT_THAT(helper({"diskcap"}), MatchesRegex("[0-9]+ 0 0 0 "));

  EXPECT_EQ(helper({"GetEmptyMdNameForTmp"}), "");  // md11 to md15 absent
  root.write("/dev/md11", "");
  root.write("/dev/md12", "");
  g_running["md11"] = true;
  EXPECT_EQ(helper({"GetEmptyMdNameForTmp"}), "/dev/md12\n");
  g_running["md12"] = true;
  EXPECT_EQ(helper({"GetEmptyMdNameForTmp"}), "");
}

}  // namespace
