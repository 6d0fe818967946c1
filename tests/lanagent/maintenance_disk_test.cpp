// The inspection read/write test judged by the real bad-block tool on loop
// devices, and the password change judged by the real account tool on a test
// tree. Both need root; they skip otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "chpasswd_fixture.h"
#include "harness.h"
#include "kestrun/base/log.h"
#include "protocol/acp.h"
#include "service/maintenance.h"

namespace {

constexpr size_t kBlock = 1024;
constexpr char kFill = '\x5a';  // none of the tool's write patterns

// The 1024-byte blocks of the device that no longer hold the fill byte.
std::set<int64_t> changed_blocks(const std::string& dev) {
  std::set<int64_t> changed;
  const int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {-1};
  std::string block(kBlock, '\0');
  for (int64_t b = 0;; ++b) {
    const ssize_t n = pread(fd, block.data(), kBlock, static_cast<off_t>(b) * static_cast<off_t>(kBlock));
    if (n <= 0) break;
    if (block.find_first_not_of(kFill) != std::string::npos) changed.insert(b);
  }
  close(fd);
  return changed;
}

std::set<int64_t> range(int64_t first, int64_t last) {
  std::set<int64_t> s;
  for (int64_t b = first; b <= last; ++b) s.insert(b);
  return s;
}

// The real tool at the path the service runs it by.
void real_badblocks(const kt::SimRoot& root) {
  root.mkdir("/sbin");
  ASSERT_EQ(symlink("/usr/sbin/badblocks", root.path("/sbin/badblocks").c_str()), 0);
}

// Exactly blocks 1..K at the top and B-K-1..B-1 at the bottom are written, B
// counted in 1024-byte blocks whatever the sector size: with 4096-byte sectors
// a count of sectors / 2 would test the middle of the disk instead of its end.
TEST(InspectionDisk, BadBlockToolWritesExactlyBothEnds) {
  KT_REQUIRE_LOOP();
  if (access("/usr/sbin/badblocks", X_OK) != 0) GTEST_SKIP() << "no badblocks here";
  struct Case {
    unsigned sector;
    int64_t blocks;  // K
  };
  for (const Case c : {Case{0, 4}, Case{0, 32}, Case{4096, 4}}) {
    kt::SimRoot root;
    auto use = root.use();
    real_badblocks(root);
    const int64_t total = 2048;  // B
    kt::LoopDevice loop(static_cast<uint64_t>(total) * kBlock, c.sector);
    kt::write_text(loop.image(), std::string(static_cast<size_t>(total) * kBlock, kFill));
    EXPECT_EQ(lanagent::InspectionRwTest(loop.dev(), c.blocks), lanagent::ACP_RESULT_OK) << c.sector;
    std::set<int64_t> expect = range(1, c.blocks);
    expect.merge(range(total - c.blocks - 1, total - 1));
    EXPECT_EQ(changed_blocks(loop.dev()), expect) << "sector size " << c.sector << ", K " << c.blocks;
    // The bad-block list was made afresh and private.
    struct stat st {};
    ASSERT_EQ(lstat(root.path("/var/tmp/badlist").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

// Each end fails on the tool's status or on a bad block it lists; a link planted
// at the list's name is not written through.
TEST(InspectionDisk, FailedEndsAnswerInspectionFailure) {
  KT_REQUIRE_LOOP();
  kt::LoopDevice loop(256 * kBlock);
  struct Case {
    const char* action;  // the fake tool's run ($5 is its first block)
    size_t calls;
    const char* debug;
  };
  const Case cases[] = {
      {"exit 1\n", 1, "read_write_test(top) fail.\n"},
      {"echo 3\n", 1, "read_write_test(top) fail.\n"},
      {"[ \"$5\" = 1 ] || echo 250\n", 2, "read_write_test(bottom) fail.\n"},
      {"[ \"$5\" = 1 ] || exit 1\n", 2, "read_write_test(bottom) fail.\n"},
  };
  for (const Case& c : cases) {
    kt::SimRoot root;
    auto use = root.use();
    root.write("/data/victim", "keep\n");
    root.mkdir("/var/tmp");
    ASSERT_EQ(symlink(root.path("/data/victim").c_str(), root.path("/var/tmp/badlist").c_str()), 0);
    kt::FakeTool& tool = root.fake("/sbin/badblocks");
    tool.action(c.action);
    std::FILE* out = std::tmpfile();
    kestrun::debug_set(1, out);
    EXPECT_EQ(lanagent::InspectionRwTest(loop.dev(), 4), lanagent::ACP_RESULT_INSPECTION) << c.action;
    kestrun::debug_set(0, nullptr);
    const std::string debug = kt::read_stream(out);
    std::fclose(out);
    EXPECT_NE(debug.find(c.debug), std::string::npos) << debug;
    const auto calls = tool.calls();
    ASSERT_EQ(calls.size(), c.calls);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-f", "-w", loop.dev(), "4", "1"}));
    if (c.calls == 2) {
      EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-f", "-w", loop.dev(), "255", "251"}));
    }
    EXPECT_EQ(root.read("/data/victim"), "keep\n");
  }
}

// The account tool itself takes the new password from standard input; after
// the change the new password verifies and the old one does not.
TEST(AdminPasswordDisk, ChangedByTheSystemAccountTool) {
  KT_REQUIRE_CHPASSWD();
  kt::SimRoot root;
  root.appliance();
  auto use = root.use();
  kt::FakeTool& judge = kt::chpasswd_judge(root);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "/usr/bin:/bin";
  setenv("PATH", (root.fakebin() + ":" + saved).c_str(), 1);
  ASSERT_EQ(lanagent::SetAdminPassword("Old-Lantern1"), 0u);
  EXPECT_TRUE(kt::password_is(root, "admin", "Old-Lantern1"));
  EXPECT_EQ(lanagent::SetAdminPassword("New-Lantern2"), 0u);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(kt::password_is(root, "admin", "New-Lantern2"));
  EXPECT_FALSE(kt::password_is(root, "admin", "Old-Lantern1"));
  EXPECT_FALSE(kt::password_is(root, "root", "New-Lantern2"));
  ASSERT_EQ(judge.calls().size(), 2u);
  for (const kt::Call& call : judge.calls()) EXPECT_TRUE(call.args.empty());
}

}  // namespace
