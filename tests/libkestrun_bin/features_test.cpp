// The feature queries against feature files made by the real showfeat from a store
// that the real putfeat wrote, and the feature writer with real and fake tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kestrun_bin.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class Features : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.feature_store({});
  }

  // putfeat and showfeat where the library looks for them.
  void install_tools() {
    root.mkdir("/usr/local/bin");
    for (const char* name : {"putfeat", "showfeat"})
      ASSERT_EQ(symlink(kt::bin(name).c_str(), root.path(std::string("/usr/local/bin/") + name).c_str()), 0);
  }

  // The factory's writing of the store, and the feature file made from it at start-up.
  void make_feature_file(const std::vector<std::string>& settings) {
    std::vector<std::string> argv{kt::bin("putfeat"), "-f"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    kt::RunResult put = root.run(argv);
    ASSERT_EQ(put.code, 0) << put.err;
    ASSERT_EQ(put.err, "");
    kt::RunResult show = root.run({kt::bin("showfeat")});
    ASSERT_EQ(show.code, 0) << show.err;
    root.write("/etc/nas_feature", show.out);
  }

  std::string showfeat_listing() const { return root.run({kt::bin("showfeat")}).out; }

  kt::SimRoot root;
};

TEST_F(Features, QueriesReadShowfeatOutput) {
  make_feature_file({"PID=0x7E51", "SERIES_NAME=Homarra", "SUPPORT_RAID=on", "SUPPORT_DHCPS=off",
                     "SUPPORT_PRINTER_SERVER=on", "SUPPORT_SLIDE_POWER_SWITCH=off", "SUPPORT_2STEP_INSPECTION=on",
                     "MAX_DISK_NUM=4", "MAX_USBDISK_NUM=2", "MAX_ARRAY_NUM=3", "NASFEAT_VM_EXPIRE=default",
                     "DEFAULT_CODEPAGE=CP932", "NAS_FEATURE_VERSION=2.1.0", "DEVICE_NETWORK_NUM=2"});
  auto use = root.use();

  EXPECT_EQ(LibKestrunBin_IsSupportRaid(), 1);
  EXPECT_EQ(LibKestrunBin_IsSupportDhcps(), 0);
  EXPECT_EQ(LibKestrunBin_IsSupportPrinterServer(), 1);
  EXPECT_EQ(LibKestrunBin_IsSupportSlidePowerSwitch(), 0);
  EXPECT_EQ(LibKestrunBin_IsSupport2StepInspection(), 1);
  EXPECT_EQ(LibKestrunBin_GetMaxDiskNum(), 4);
  EXPECT_EQ(LibKestrunBin_GetMaxUsbdiskNum(), 2);
  EXPECT_EQ(LibKestrunBin_GetMaxArrayNum(), 3);

  // Every printed form: on/off, numbers, default, words, texts, versions, hex words.
  struct Case {
    const char* keyword;
    int number;
  };
  const Case numbers[] = {
      {"DEVICE_NETWORK_NUM", 2}, {"NASFEAT_VM_EXPIRE", -1}, {"DEFAULT_CODEPAGE", -1}, {"SERIES_NAME", -1},
      {"NAS_FEATURE_VERSION", 2}, {"PID", 0}, {"NO_SUCH", -1}, {"ROOTFS_FS", -1},  // erased: the empty entry
  };
  for (const Case& c : numbers) EXPECT_EQ(LibKestrunBin_GetConfOnOffValInIntByKey(c.keyword), c.number) << c.keyword;

  char value[64] = {};
  EXPECT_EQ(LibKestrunBin_GetConfValInStringByKey(value, sizeof value, "SERIES_NAME"), 0);
  EXPECT_STREQ(value, "\"Homarra\"");
  EXPECT_EQ(LibKestrunBin_GetConfValInStringByKey(value, sizeof value, "NO_SUCH"), -1);

  EXPECT_EQ(LibKestrunBin_IsHomarra(), 1);
  EXPECT_EQ(LibKestrunBin_IsRackarra(), 0);
  char name[16];
  EXPECT_STREQ(LibKestrunBin_GetSeriesName(name, sizeof name), "Homarra");
  EXPECT_EQ(LibKestrunBin_GetSeriesName(name, 7), nullptr);  // the name must fit with its NUL
  EXPECT_STREQ(LibKestrunBin_GetSeriesName(name, 8), "Homarra");

  from_cmdline = 1;
  struct Printed {
    const char* keyword;
    int result;
    const char* out;
  };
  const Printed printed[] = {
      {"SERIES_NAME", 0, "\"Homarra\"\n"}, {"MAX_DISK_NUM", 4, "4\n"}, {"SUPPORT_DHCPS", 0, "0\n"},
      {"NASFEAT_VM_EXPIRE", 0, "default\n"}, {"DEFAULT_CODEPAGE", 0, "CP932\n"}, {"ROOTFS_FS", 0, "\n"},
      {"NO_SUCH", -1, "wrong feature name\n"},
  };
  for (const Printed& p : printed) {
    CaptureStdout();
    EXPECT_EQ(LibKestrunBin_GetConfValByKey(p.keyword), p.result) << p.keyword;
    EXPECT_EQ(GetCapturedStdout(), p.out) << p.keyword;
  }
  from_cmdline = 0;
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetConfValByKey("MAX_DISK_NUM"), 4);
  EXPECT_EQ(LibKestrunBin_GetConfValByKey("NO_SUCH"), -1);
  EXPECT_EQ(GetCapturedStdout(), "wrong feature name\n");
}

TEST_F(Features, SeriesNamesAndAMissingFile) {
  const std::string longest(31, 'R');
  make_feature_file({"SERIES_NAME=Rackarra Pro"});
  {
    auto use = root.use();
    EXPECT_EQ(LibKestrunBin_IsRackarra(), 0);  // "Rackarra Pro" is not "Rackarra"
    EXPECT_EQ(LibKestrunBin_IsHomarra(), 0);
    char name[64];
    EXPECT_STREQ(LibKestrunBin_GetSeriesName(name, sizeof name), "Rackarra Pro");
  }
  make_feature_file({"SERIES_NAME=Rackarra"});
  {
    auto use = root.use();
    EXPECT_EQ(LibKestrunBin_IsRackarra(), 1);
    EXPECT_EQ(LibKestrunBin_IsHomarra(), 0);
  }
  make_feature_file({"SERIES_NAME=" + longest});
  {
    auto use = root.use();
    char name[64];
    // The store keeps 31 characters; a series name is read in 31 bytes with its quote.
    EXPECT_STREQ(LibKestrunBin_GetSeriesName(name, sizeof name), std::string(30, 'R').c_str());
  }
  make_feature_file({"SERIES_NAME="});
  {
    auto use = root.use();
    char name[64];
    EXPECT_EQ(LibKestrunBin_GetSeriesName(name, sizeof name), nullptr);
  }
  root.remove("/etc/nas_feature");
  auto use = root.use();
  char name[64];
  EXPECT_EQ(LibKestrunBin_IsHomarra(), 1);
  EXPECT_EQ(LibKestrunBin_IsRackarra(), 0);
  EXPECT_EQ(LibKestrunBin_GetSeriesName(name, sizeof name), nullptr);
  EXPECT_EQ(LibKestrunBin_IsSupportRaid(), -1);
  EXPECT_EQ(LibKestrunBin_GetMaxDiskNum(), -1);
}

TEST_F(Features, SettingGoesThroughTheStoreAndRewritesTheFile) {
  install_tools();
  make_feature_file({"SERIES_NAME=Homarra", "SUPPORT_RAID=on"});
  auto use = root.use();
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("SERIES_NAME", "Rackarra"), 0);
  EXPECT_EQ(LibKestrunBin_SetConfValInString("SUPPORT_RAID", "off"), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(LibKestrunBin_IsRackarra(), 1);
  EXPECT_EQ(LibKestrunBin_IsSupportRaid(), 0);
  EXPECT_EQ(root.read("/etc/nas_feature"), showfeat_listing());

  // Values that would add lines, and keywords that are not one word, reach no tool.
  const std::string before = root.read("/boot/nas_feature");
  struct Refused {
    const char* keyword;
    const char* value;
  };
  const Refused refused[] = {
      {"SERIES_NAME", "x\nSUPPORT_RAID=on"}, {"SERIES_NAME", "x\r"}, {"SUPPORT_RAID=on", "x"},
      {"-p/dev/sda", "x"}, {"SERIES NAME", "x"}, {"", "x"}, {"SERIES\tNAME", "x"},
  };
  for (const Refused& r : refused) {
    CaptureStdout();
    EXPECT_EQ(LibKestrunBin_SetConfValInString(r.keyword, r.value), -1) << r.keyword;
    EXPECT_NE(GetCapturedStdout().find("refused"), std::string::npos);
  }
  EXPECT_EQ(LibKestrunBin_SetConfValInString(nullptr, "x"), -1);
  EXPECT_EQ(root.read("/boot/nas_feature"), before);

  // A store that fails its checksum: putfeat refuses, and so does the library.
  std::string broken = before;
  broken[100] = static_cast<char>(broken[100] ^ 1);
  root.write("/boot/nas_feature", broken);
  const std::string file = root.read("/etc/nas_feature");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("SUPPORT_RAID", "on"), -1);
  EXPECT_EQ(GetCapturedStdout(), "LibKestrunBin_SetConfValInString : putfeat failed!\n");
  EXPECT_EQ(root.read("/etc/nas_feature"), file);
}

TEST_F(Features, ToolsReceiveOneWordAndAFailedListingKeepsTheFile) {
  kt::FakeTool& put = root.fake("/usr/local/bin/putfeat");
  kt::FakeTool& show = root.fake("/usr/local/bin/showfeat");
  show.output("SERIES_NAME=\"Fake\"\n");
  auto use = root.use();
  const char* value = "a b 'c' \"d\" $(reboot) ; `x`";
  EXPECT_EQ(LibKestrunBin_SetConfValInString("SERIES_NAME", value), 0);
  ASSERT_EQ(put.calls().size(), 1u);
  EXPECT_EQ(put.calls()[0].args, std::vector<std::string>{std::string("SERIES_NAME=") + value});
  EXPECT_EQ(show.calls().size(), 1u);
  EXPECT_EQ(root.read("/etc/nas_feature"), "SERIES_NAME=\"Fake\"\n");

  // showfeat fails half way: the old feature file stays whole.
  show.output("SERIES_NAME=\"Half").status(1);
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("SUPPORT_RAID", "on"), -1);
  EXPECT_EQ(GetCapturedStdout(), "LibKestrunBin_SetConfValInString : showfeat failed, /etc/nas_feature left as it was!\n");
  EXPECT_EQ(root.read("/etc/nas_feature"), "SERIES_NAME=\"Fake\"\n");

  // Without showfeat the store still changes; the file waits for a restart.
  root.remove("/usr/local/bin/showfeat");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("SUPPORT_RAID", "on"), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "This system looks like don't support showfeat command.\n"
            "Warn! : putfeat command was found, but showfeat command is not found!\n"
            "        maybe need to restart to reflect this change!\n");
  EXPECT_EQ(put.calls().size(), 3u);
}

TEST_F(Features, NvramRouteAndNoToolAtAll) {
  kt::FakeTool& nvram = root.fake("/usr/local/sbin/nvram");
  auto use = root.use();
  const std::string before = root.read("/etc/nas_feature");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("MAX_DISK_NUM", "4 bays"), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "This system looks like don't support putfeat command.\n"
            "Warn! : Easily reflected to nas_feature.\n"
            "        You need to check by restart process to reflect this change!\n");
  ASSERT_EQ(nvram.calls().size(), 1u);
  EXPECT_EQ(nvram.calls()[0].args, (std::vector<std::string>{"-c", "set", "MAX_DISK_NUM", "4 bays"}));
  EXPECT_EQ(root.read("/etc/nas_feature"), before + "MAX_DISK_NUM=4 bays\n");
  // Readers take the first line of a key: the old value holds until a restart.
  EXPECT_EQ(LibKestrunBin_GetMaxDiskNum(), 2);

  nvram.status(1);
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("MAX_DISK_NUM", "8"), -1);
  EXPECT_NE(GetCapturedStdout().find("nvram failed!"), std::string::npos);
  EXPECT_EQ(root.read("/etc/nas_feature"), before + "MAX_DISK_NUM=4 bays\n");

  root.remove("/usr/local/sbin/nvram");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_SetConfValInString("MAX_DISK_NUM", "8"), -1);
  EXPECT_EQ(GetCapturedStdout(),
            "This system looks like don't support putfeat command.\n"
            "This system looks like don't support nvram command.\n"
            "LibKestrunBin_SetConfValInString : set feature failed!\n");
}

TEST_F(Features, CommandFrontEnd) {
  install_tools();
  make_feature_file({"SERIES_NAME=Homarra", "SUPPORT_RAID=on", "MAX_DISK_NUM=4"});
  auto cmd = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv);
  };
  EXPECT_EQ(cmd({"feature", "SUPPORT_RAID"}).out, "1\n");
  EXPECT_EQ(cmd({"feature", "MAX_DISK_NUM"}).out, "4\n");
  EXPECT_EQ(cmd({"feature", "SERIES_NAME"}).out, "\"Homarra\"\n");
  auto missing = cmd({"feature", "NO_SUCH"});
  EXPECT_EQ(missing.code, 255);
  EXPECT_EQ(missing.out, "wrong feature name\n");

  EXPECT_EQ(cmd({"setfeature", "SUPPORT_RAID", "off"}).code, 0);
  EXPECT_EQ(cmd({"feature", "SUPPORT_RAID"}).out, "0\n");
  EXPECT_EQ(cmd({"setfeature", "SERIES_NAME", "a\nb"}).code, 255);
}

}  // namespace
