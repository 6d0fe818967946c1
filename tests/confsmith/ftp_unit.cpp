// The FTP configuration's text helpers: list splitting, the names and accounts
// the file can carry, and the mount test of volume roots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp.h"
#include "harness.h"
#include "kestrun_bin.h"
#include "utils.h"

using namespace confsmith;

namespace {

std::string list_of(int n, const char* prefix) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(prefix) + std::to_string(1000 + i);
  return out;
}

TEST(ConfsmithFtpText, SplittingAtTheLastCommaThatFits) {
  std::string front, back;
  // Fits: whole.
  ASSERT_TRUE(SplitToHandlableLength("a,b", ",", 500, &front, &back));
  EXPECT_EQ(front, "a,b");
  EXPECT_EQ(back, "");
  // 600 characters of 8-character names: cut at the comma at position 494.
  const std::string list = list_of(67, "user");  // 67 * 9 - 1 = 602
  ASSERT_TRUE(SplitToHandlableLength(list, ",", 500, &front, &back));
  EXPECT_EQ(front.size(), 494u);
  EXPECT_EQ(front + "," + back, list);
  // A comma exactly at position 499 is still taken; one at 500 is not.
  const std::string at499 = std::string(499, 'a') + "," + std::string(100, 'b');
  ASSERT_TRUE(SplitToHandlableLength(at499, ",", 500, &front, &back));
  EXPECT_EQ(front.size(), 499u);
  const std::string at500 = std::string(500, 'a') + "," + std::string(100, 'b');
  ASSERT_TRUE(SplitToHandlableLength(at500, ",", 500, &front, &back));
  EXPECT_EQ(front, at500);
  EXPECT_EQ(back, "");
  // Bad calls.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(SplitToHandlableLength("a,b", "", 500, &front, &back));
  EXPECT_FALSE(SplitToHandlableLength("a,b", ",,", 2, &front, &back));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SplitToHandlableLength : sep must be specified.\n"
            "SplitToHandlableLength : Wrong condition. Requested split_len is shorter than separater length.\n");
}

TEST(ConfsmithFtpText, ListLines) {
  std::string out;
  ftp_list_line(&out, "    AllowUser", "");
  EXPECT_EQ(out, "");
  ftp_list_line(&out, "    AllowUser", "alice,bob");
  EXPECT_EQ(out, "    AllowUser alice,bob\n");

  // A long list: pieces of at most 500 characters, nothing lost or doubled.
  const std::string list = list_of(700, "member");  // 700 * 11 - 1 characters
  out.clear();
  ftp_list_line(&out, "    DenyUser", list);
  std::string joined;
  size_t pos = 0, lines = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos, nl - pos);
    ASSERT_EQ(line.rfind("    DenyUser ", 0), 0u) << line;
    const std::string piece = line.substr(13);
    EXPECT_LE(piece.size(), kFtpListPiece);
    joined += (lines++ ? "," : "") + piece;
    pos = nl + 1;
  }
  EXPECT_EQ(joined, list);
  EXPECT_EQ(lines, 16u);

  // 600 characters without a comma stay on one line.
  out.clear();
  ftp_list_line(&out, "    AllowUser", std::string(600, 'x'));
  EXPECT_EQ(out, "    AllowUser " + std::string(600, 'x') + "\n");
}

TEST(ConfsmithFtpText, NamesPathsAndAccounts) {
  for (const char* ok : {"docs", "my docs", "a#b", "caf\xc3\xa9", "x!"}) EXPECT_TRUE(ftp_name_is_safe(ok)) << ok;
  for (const char* bad : {"a*b", "what?", "a/b", "%u", "", ".."}) EXPECT_FALSE(ftp_name_is_safe(bad)) << bad;

  for (const char* ok : {"/mnt/array1/my docs", "/mnt/lvm//vg1/data", "/etc"}) EXPECT_TRUE(ftp_path_is_safe(ok)) << ok;
  for (const char* bad : {"", "/", "mnt/x", "/mnt/../etc", "/mnt/a*", "/mnt/a\nb"})
    EXPECT_FALSE(ftp_path_is_safe(bad)) << bad;

  EXPECT_EQ(ftp_dir_arg("/mnt/array1/docs"), "/mnt/array1/docs");
  EXPECT_EQ(ftp_dir_arg("/mnt/array1/my docs"), "\"/mnt/array1/my docs\"");

  // The server's expressions: a blank parts an element, '!' negates it, a word
  // that begins with '#' ends the line, and the keywords change how the rest is
  // read.
  for (const char* ok : {"alice", "@staff", "CORP+\"jdoe\"", "x!", "andy", "ORANGE", "a#b", "ops@corp"})
    EXPECT_TRUE(ftp_account_is_safe(ok)) << ok;
  for (const char* bad : {"john smith", "a\tb", "!alice", "@!staff", "#bob", "@#ops", "AND", "or", "Regex"})
    EXPECT_FALSE(ftp_account_is_safe(bad)) << bad;
}

// The volume roots' mount test answers as the system library's IsMounted, from
// the table read once.
TEST(ConfsmithFtpText, VolumeMountTestAsTheLibrary) {
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
  root.write("/proc/mounts",
             "/dev/md1 /mnt/array1 xfs rw 0 0\n"
             "/dev/sdb1\t/mnt/disk10 ext3 rw 0 0\n"
             "tmpfs /mnt/ram tmpfs rw 0 0\n");
  MountTable mounts;
  for (const char* text : {"/mnt/array1", "/mnt/disk1", "/mnt/disk10", "/dev/md1", "/dev/md", "xfs", "/mnt/ram",
                           "/mnt/array1 ", "", "/mnt"})
    EXPECT_EQ(mounts.IsMounted(text), IsMounted(text)) << "[" << text << "]";
  EXPECT_EQ(mounts.IsMounted("/mnt/disk10"), 1);
  EXPECT_EQ(mounts.IsMounted("/mnt/disk1"), 0);
}

}  // namespace
