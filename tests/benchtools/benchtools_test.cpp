// The bench and check tools as programs, on plain files and on loop devices,
// judged by dd, cmp and badblocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

class BenchTools : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/clock", "5000\n");
    // The tools' one-second pauses on the virtual clock.
    env = {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "KESTRUN_LOG_FILE=" + root.path("/log")};
  }
  kt::RunResult tool(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, env);
  }
  // The sectors a sectorprobe fill writes.
  static std::string numbered_sectors(int count) {
    std::string out;
    for (int s = 0; s < count; ++s) out.append(512, static_cast<char>(s & 0xff));
    return out;
  }
  kt::SimRoot root;
  std::vector<std::string> env;
};

TEST_F(BenchTools, ExitStatusesOfEachProgram) {
  root.write("/k", "BUILDDATE=2026/11/02 10:20:30\n");
  root.write("/h", "BUILDDATE=2026/11/02 10:20:29\n");
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"ipsanity", {"192.168.1.255", "255.255.255.0"}, 1, "", "IP address is broadcast address!\n"},
      {"ipsanity", {"192.168.1.0", "255.255.255.0"}, 2, "", "IP address is network address!\n"},
      {"ipsanity", {"127.0.0.1", "255.0.0.0"}, 5, "", "IP address is reserved!\n"},
      {"ipsanity", {"192.168.1.5", "255.255.255.0"}, 0, "", "IP address and sub netmask is correct\n"},
      {"ipsanity", {"192.168.1.5"}, 255, "", "Usage: ipsanity xxx.xxx.xxx.xxx xxx.xxx.xxx.xxx\n"},
      {"ipsanity", {"192.168.1.500", "255.255.255.0"}, 255, "", "Usage: ipsanity xxx.xxx.xxx.xxx xxx.xxx.xxx.xxx\n"},
      {"buildstamp", {root.path("/k"), root.path("/k")}, 0, "KERNEL:2026/11/2 10:20:30\nHDD:2026/11/2 10:20:30\n", ""},
      {"buildstamp", {root.path("/k"), root.path("/h")}, 1, "KERNEL:2026/11/2 10:20:30\nHDD:2026/11/2 10:20:29\n", ""},
      {"buildstamp", {root.path("/k")}, 1, "invalid arg\n", ""},
      {"sectorprobe", {"fill", root.path("/x")}, 1, "sectorprobe <fill|check> <devname> <sectors>\n", ""},
      {"sectorprobe", {"erase", root.path("/x"), "5"}, 0, "SECTORS=5\n", ""},
      {"sectorprobe", {"check", root.path("/none"), "5"}, 255, "SECTORS=5\nfile " + root.path("/none") + " open fail.\n", ""},
      {"patternprobe", {"-l", "zero"}, 1, "", "patternprobe: -l 'zero' is not a positive number of MiB\n"},
  };
  for (const Case& c : cases) {
    kt::RunResult r = tool(c.tool, c.args);
    EXPECT_EQ(r.code, c.code) << c.tool << " " << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.out, c.out) << c.tool;
    EXPECT_EQ(r.err, c.err) << c.tool;
  }
  EXPECT_FALSE(root.exists("/x"));
}

TEST_F(BenchTools, PatternProbeWithoutOptionsWritesTheFileTestFourTimes) {
  kt::RunResult r = kt::run({"sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", root.dir(), kt::bin("patternprobe")},
                            env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pattern 0x55\npattern 0xaa\npattern 0xff\npattern 0x00\n");
  EXPECT_EQ(root.read("/test"), std::string(3 << 20, '\0'));
  const std::string log = root.read("/log");
  EXPECT_NE(log.find("patternprobe["), std::string::npos);
  EXPECT_NE(log.find("start patternprobe."), std::string::npos);
  EXPECT_NE(log.find("file:test"), std::string::npos);
}

TEST_F(BenchTools, SectorProbeOnALoopDevice) {
  KT_REQUIRE_LOOP();
  kt::LoopDevice loop(1 << 20);  // 2048 sectors
  kt::RunResult fill = tool("sectorprobe", {"fill", loop.dev(), "2048"});
  ASSERT_EQ(fill.code, 0) << fill.out;
  EXPECT_EQ(fill.out, "SECTORS=2048\nOK\n");
  // Judge: the device read back by dd, past the page cache, against a generated reference.
  root.write("/reference", numbered_sectors(2048));
  kt::RunResult dd = kt::run({"dd", "if=" + loop.dev(), "of=" + root.path("/readback"), "bs=512", "count=2048",
                              "iflag=direct", "status=none"});
  ASSERT_EQ(dd.code, 0) << dd.err;
  EXPECT_EQ(kt::run({"cmp", root.path("/reference"), root.path("/readback")}).code, 0);

  EXPECT_EQ(tool("sectorprobe", {"check", loop.dev(), "2048"}).out, "SECTORS=2048\nOK\n");
  // Asking for more sectors than the device holds: the read message at its end.
  kt::RunResult past = tool("sectorprobe", {"check", loop.dev(), "2050"});
  EXPECT_EQ(past.code, 255);
  EXPECT_EQ(past.out, "SECTORS=2050\nread fail. sector=2048 pat=0x00\n\n");
  kt::RunResult overfill = tool("sectorprobe", {"fill", loop.dev(), "2050"});
  EXPECT_EQ(overfill.code, 255);
  EXPECT_EQ(overfill.out, "SECTORS=2050\nwrite fail. sector=2048 (bytes=0)\n");

  // A sector changed behind its back (written by dd) is found.
  EXPECT_EQ(kt::run({"dd", "if=/dev/zero", "of=" + loop.dev(), "bs=512", "seek=300", "count=1", "conv=notrunc,fsync",
                     "oflag=direct", "status=none"})
                .code,
            0);
  kt::RunResult changed = tool("sectorprobe", {"check", loop.dev(), "2048"});
  EXPECT_EQ(changed.code, 255);
  EXPECT_EQ(changed.out.rfind("SECTORS=2048\ncompare fail. sector=300 offs=0x0 pat=0x2c val=0x00\n", 0), 0u)
      << changed.out;
}

TEST_F(BenchTools, PatternProbeOnALoopDeviceLeavesZerosForBadblocks) {
  KT_REQUIRE_LOOP();
  kt::LoopDevice loop(2 << 20);
  kt::RunResult r = tool("patternprobe", {"-f", loop.dev(), "-l", "2"});
  ASSERT_EQ(r.code, 0) << root.read("/log");
  // Judge: badblocks reading the device against the last pattern.
  kt::RunResult bb = kt::run({"badblocks", "-b", "4096", "-t", "0x00", loop.dev()});
  EXPECT_EQ(bb.code, 0) << bb.err;
  EXPECT_EQ(bb.out, "");
  // And a device that holds something else makes badblocks complain: the judge can tell.
  kt::run({"dd", "if=/dev/urandom", "of=" + loop.dev(), "bs=4096", "count=1", "conv=fsync", "status=none"});
  kt::run({"blockdev", "--flushbufs", loop.dev()});
  EXPECT_NE(kt::run({"badblocks", "-b", "4096", "-t", "0x00", loop.dev()}).out, "");
}

}  // namespace
