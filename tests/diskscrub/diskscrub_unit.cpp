// The eraser's methods, pass data, status file and size reading, in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "diskscrub.h"
#include "harness.h"

namespace {

using diskscrub::PassKind;

TEST(DiskScrubMethods, NamesPassesAndTaskCountsInOrder) {
  struct Case {
    const char* name;
    int number;
    std::vector<PassKind> passes;
  } cases[] = {
      {"dod", 0, {PassKind::kZero, PassKind::kOne, PassKind::kRandom}},
      {"nsa", 1, {PassKind::kRandom, PassKind::kRandom, PassKind::kZero}},
      {"o_nsa", 2, {PassKind::kZero, PassKind::kOne, PassKind::kZero, PassKind::kOne}},
      {"nato", 3,
       {PassKind::kZero, PassKind::kOne, PassKind::kZero, PassKind::kOne, PassKind::kZero, PassKind::kOne,
        PassKind::kRandom}},
  };
  ASSERT_EQ(diskscrub::kMethodCount, 4);
  for (const Case& c : cases) {
    ASSERT_EQ(diskscrub::find_method(c.name), c.number) << c.name;
    const diskscrub::Method& m = diskscrub::ARG_METHODS[c.number];
    ASSERT_EQ(m.tasks, static_cast<int>(c.passes.size())) << c.name;
    for (size_t i = 0; i < c.passes.size(); ++i) EXPECT_EQ(m.passes[i], c.passes[i]) << c.name << " pass " << i;
  }
  for (const char* unknown : {"", "DOD", "gutmann", "dod "}) EXPECT_FALSE(diskscrub::find_method(unknown)) << unknown;
  EXPECT_STREQ(diskscrub::pass_info(PassKind::kZero).procedure, "Zero_filling");
  EXPECT_STREQ(diskscrub::pass_info(PassKind::kOne).procedure, "One_Filling");
  EXPECT_STREQ(diskscrub::pass_info(PassKind::kRandom).procedure, "Random_Filling");
  EXPECT_STREQ(diskscrub::pass_info(PassKind::kRandom).started, "rondomfill started");
}

TEST(DiskScrubOptions, BlockSizes) {
  struct Case {
    const char* text;
    std::optional<uint64_t> size;
  } cases[] = {
      {"1024", 1024},         {"65536", 65536},       {"100000", 100000}, {"1", 1},
      {"1073741824", 1ULL << 30}, {"1073741825", {}}, {"0", {}},          {"-4096", {}},
      {"4k", {}},             {"", {}},               {" 512", {}},       {"99999999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(diskscrub::parse_block_size(c.text), c.size) << c.text;
}

TEST(DiskScrubData, PassesFillBlocksWithTheirBytes) {
  std::vector<uint8_t> buf(1027, 0x5a);
  diskscrub::BlockFiller(PassKind::kZero).fill(buf.data(), buf.size());
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x00), 1027);
  diskscrub::BlockFiller(PassKind::kOne).fill(buf.data(), buf.size());
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xFF), 1027);
  // Random data reaches the last bytes of a block whose length is not a multiple of 4.
  diskscrub::BlockFiller random(PassKind::kRandom);
  std::vector<uint8_t> tails(3 * 1000);
  for (int i = 0; i < 1000; ++i) {
    std::fill(buf.begin(), buf.end(), 0x00);
    random.fill(buf.data(), buf.size());
    std::copy(buf.end() - 3, buf.end(), tails.begin() + 3 * i);
  }
  EXPECT_LT(std::count(tails.begin(), tails.end(), 0x00), 100);
  std::vector<uint8_t> again(buf.size());
  random.fill(again.data(), again.size());
  EXPECT_NE(buf, again);
}

// Random blocks are the generator's successive results word by word, whatever
// the block lengths (a tail of 1 to 3 bytes takes one result of its own).
TEST(DiskScrubData, RandomBlocksAreTheGeneratorsResultsInTurn) {
  for (unsigned seed : {0u, 1u, 999999u}) {
    char state[128];
    random_data ref{};
    ASSERT_EQ(initstate_r(seed, state, sizeof state, &ref), 0);
    diskscrub::BlockFiller filler(PassKind::kRandom, seed);
    for (size_t len : {size_t{65536}, size_t{34464}, size_t{7}, size_t{1}, size_t{124}, size_t{4099}}) {
      std::vector<uint8_t> got(len), want(len);
      filler.fill(got.data(), len);
      for (size_t i = 0; i < len; i += 4) {
        int32_t word = 0;
        random_r(&ref, &word);
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
        std::copy(bytes, bytes + std::min<size_t>(4, len - i), want.begin() + static_cast<std::ptrdiff_t>(i));
      }
      ASSERT_EQ(got, want) << "seed " << seed << ", block of " << len;
    }
  }
}

TEST(DiskScrubStatus, FileTextAndItsDivisions) {
  diskscrub::EraseState st;
  st.method = 0;
  st.devpath = "/dev/sdb3";
  st.target_size = 1000000;
  st.tasks = 3;
  st.task = 2;
  st.kind = PassKind::kOne;
  st.written = 250000;
  st.run_start = 1000;
  st.task_start = 1040;
  EXPECT_EQ(diskscrub::status_text(st, 1050),
            "[Process Information]\n"
            "Method=dod\n"
            "Progress=41\n"            // (1000000 + 250000) * 100 / 3000000
            "Spent=50\n"
            "Estimated_remain=70\n"    // (2 * 1000000 - 250000) / 25000
            "Speed=25000\n"
            "\n[Target Information]\n"
            "DevicePath=/dev/sdb3\n"
            "Target_size=1000000\n"
            "\n[Task Information]\n"
            "Task=2/3\n"
            "Procedure=One_Filling\n"
            "Finished=250000\n"
            "Progress=25\n"
            "Task_spent=10\n"
            "Task_estimated_remain=30\n"
            "Task_speed=25000\n");
  // Nothing written yet, no time spent: the estimates read -1 and nothing divides by zero.
  st.task = 1;
  st.written = 0;
  st.task_start = 1050;
  const std::string early = diskscrub::status_text(st, 1050);
  EXPECT_NE(early.find("\nEstimated_remain=-1\nSpeed=0\n"), std::string::npos) << early;
  EXPECT_NE(early.find("\nTask_spent=0\nTask_estimated_remain=-1\nTask_speed=0\n"), std::string::npos) << early;
  st.failure = "1/3 Zero_filling (write: Input/output error)";
  EXPECT_NE(diskscrub::status_text(st, 1050).find("\n\n[Error Information]\nFailed_task=1/3 Zero_filling (write: "
                                                  "Input/output error)\n"),
            std::string::npos);
}

TEST(DiskScrubSize, SysfsSectorCounts) {
  kt::SimRoot root;
  auto use = root.use();
  root.write("/sys/class/block/sdb3/size", "2048\n");
  root.write("/sys/class/block/md2/size", "195312500\n");
  root.write("/sys/class/block/junk/size", "many\n");
  EXPECT_EQ(diskscrub::sysfs_block_size("sdb3"), 1048576u);
  EXPECT_EQ(diskscrub::sysfs_block_size("md2"), 195312500ull * 512);  // past 4 GiB on a 32-bit board too
  EXPECT_EQ(diskscrub::sysfs_block_size("sda"), 0u);
  EXPECT_EQ(diskscrub::sysfs_block_size("junk"), 0u);
  EXPECT_EQ(diskscrub::sysfs_block_size(".."), 0u);
  EXPECT_EQ(diskscrub::sysfs_block_size("../class/block/sdb3"), 0u);
}

class DiskScrubPass : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/clock", "7000\n");
    setenv("KESTRUN_CLOCK_FILE", root.path("/clock").c_str(), 1);
    st.devpath = root.path("/target");
    st.target_size = 100000;
    st.tasks = 3;
    st.run_start = 6999;
  }
  void TearDown() override { unsetenv("KESTRUN_CLOCK_FILE"); }
  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
  diskscrub::EraseState st;
};

TEST_F(DiskScrubPass, WritesTheWholeTargetAndReportsAfterTheFirstWrite) {
  root.write("/target", std::string(100000, 'x'));
  ASSERT_TRUE(diskscrub::run_pass(st, PassKind::kOne));
  EXPECT_EQ(root.read("/target"), std::string(100000, '\xff'));
  EXPECT_EQ(st.task, 1);
  EXPECT_EQ(st.written, 100000u);
  // The one update came after the first block of 65536 (the folder made on the way).
  const std::string status = root.read("/var/tmp/diskscrub/progress");
  EXPECT_NE(status.find("\nFinished=65536\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nTask=1/3\nProcedure=One_Filling\n"), std::string::npos) << status;
  ASSERT_TRUE(diskscrub::run_pass(st, PassKind::kZero));
  EXPECT_EQ(root.read("/target"), std::string(100000, '\0'));
  EXPECT_EQ(st.task, 2);
  diskscrub::remove_status();
  EXPECT_FALSE(root.exists("/var/tmp/diskscrub/progress"));
}

TEST_F(DiskScrubPass, FailuresAreRecordedAndReported) {
  st.devpath = root.path("/missing");
  EXPECT_FALSE(diskscrub::run_pass(st, PassKind::kZero));
  EXPECT_EQ(st.failure, "1/3 Zero_filling (open: No such file or directory)");
  EXPECT_NE(root.read("/var/tmp/diskscrub/progress").find("[Error Information]\nFailed_task=1/3 Zero_filling"),
            std::string::npos);
  // A device that takes no data: the write fails, the first failure stays the one named.
  st.devpath = "/dev/full";
  EXPECT_FALSE(diskscrub::run_pass(st, PassKind::kRandom));
  EXPECT_EQ(st.failure, "1/3 Zero_filling (open: No such file or directory)");
  EXPECT_EQ(st.task, 2);
}

TEST_F(DiskScrubPass, StatusFolderThatIsALinkIsNotUsed) {
  root.mkdir("/elsewhere");
  ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/var/tmp/diskscrub").c_str()), 0);
  root.write("/target", std::string(1000, 'x'));
  st.target_size = 1000;
  ASSERT_TRUE(diskscrub::run_pass(st, PassKind::kZero));
  EXPECT_FALSE(root.exists("/elsewhere/progress"));
}

}  // namespace
