// Settings files (key=value) and the text helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "internal.h"
#include "kestrun_bin.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  kt::SimRoot root;
  std::string file = root.path("/etc/tavik/info");

  std::string get(const char* key, int size = 128) {
    std::string buf(static_cast<size_t>(size), '\x7f');
    if (get_StringbyKey(file.c_str(), key, buf.data(), size) == nullptr) return "<null>";
    return std::string(buf.c_str());
  }
  std::string files_in_folder() { return kt::run({"ls", "-A", root.path("/etc/tavik")}).out; }
};

struct ReadCase {
  const char* content;
  const char* key;
  const char* want;
};

TEST_F(Settings, ReadsTheFirstLineCarryingTheKey) {
  const ReadCase cases[] = {
      {"  key  =  value  \n", "key", "  value  "},  // blanks kept in the value, not the key
      {"key=a=b=c\n", "key", "a=b=c"},
      {"#key=commented\nkey=real\n", "key", "real"},
      {"  # key=commented\nkey=real\n", "key", "real"},
      {"key=first\nkey=second\n", "key", "first"},
      {"key=crlf\r\n", "key", "crlf"},
      {"key=\n", "key", ""},
      {"=empty key\n", "", "empty key"},
      {"no equals sign here\nkey=x\n", "key", "x"},
      {"key two=words\n", "key", "words"},
      {"Key=case\n", "key", "<null>"},
      {"keyx=prefix\n", "key", "<null>"},
      {"key=\"quoted # text\"\n", "key", "\"quoted # text\""},
      {"key=no line end", "key", "no line end"},
      {"\tkey\t=\ttab\n", "key", "\ttab"},
  };
  for (const ReadCase& c : cases) {
    root.write("/etc/tavik/info", c.content);
    EXPECT_EQ(get(c.key), c.want) << "file: " << c.content;
  }
}

TEST_F(Settings, LongLinesAreReadWhole) {
  // A value past the old 511-byte pieces must not yield a key from its middle.
  std::string value(600, 'v');
  value.replace(520, 10, "inner=evil");
  root.write("/etc/tavik/info", "long=" + value + "\ninner=good\n");
  EXPECT_EQ(get("inner"), "good");
  EXPECT_EQ(get("long", 1024), value);
}

TEST_F(Settings, CopyIsCutToTheDestination) {
  root.write("/etc/tavik/info", "key=0123456789\n");
  EXPECT_EQ(get("key", 5), "0123");
  EXPECT_EQ(get("key", 11), "0123456789");
  EXPECT_EQ(get("key", 10), "012345678");
  char untouched[8] = "keepme";
  EXPECT_EQ(get_StringbyKey(file.c_str(), "missing", untouched, sizeof untouched), nullptr);
  EXPECT_STREQ(untouched, "keepme");
}

TEST_F(Settings, MissingFilesFifosAndFoldersGiveNull) {
  char buf[16];
  EXPECT_EQ(get_StringbyKey(root.path("/etc/tavik/none").c_str(), "k", buf, sizeof buf), nullptr);
  ASSERT_EQ(mkfifo(root.path("/etc/tavik/fifo").c_str(), 0600), 0);
  EXPECT_EQ(get_StringbyKey(root.path("/etc/tavik/fifo").c_str(), "k", buf, sizeof buf), nullptr);  // no hang
  EXPECT_EQ(IsFileExist(root.path("/etc/tavik/fifo").c_str()), 0);
  EXPECT_EQ(IsDirExist(root.path("/etc/tavik/fifo").c_str()), 0);
  EXPECT_EQ(IsDirExist(root.path("/etc/tavik").c_str()), 1);
  EXPECT_EQ(IsFileExist(root.path("/etc/tavik").c_str()), 0);
  root.write("/etc/tavik/info", "");
  EXPECT_EQ(IsFileExist(file.c_str()), 1);
  EXPECT_EQ(IsDirExist(file.c_str()), 0);
}

struct WriteCase {
  const char* before;  // nullptr: no file
  const char* key;
  const char* value;
  int mode;
  const char* after;
};

TEST_F(Settings, WriterRewritesTheWholeFile) {
  const WriteCase cases[] = {
      {"a=1\nkey=old\nb=2\n", "key", "new", 1, "a=1\nb=2\nkey=new\n"},
      {"key=1\n# note\nkey=2\nz=3\n", "key", "x", 1, "# note\nz=3\nkey=x\n"},
      {"key=1\nother=2\nkey=3\n", "key", nullptr, 2, "other=2\n"},
      {nullptr, "key", "v", 1, "key=v\n"},
      {nullptr, "key", nullptr, 2, ""},
      {"  key = spaced\nkeep\n", "key", "v", 1, "keep\nkey=v\n"},
      {"#key=comment\n", "key", "v", 1, "#key=comment\nkey=v\n"},
      {"last=no line end", "key", "v", 1, "last=no line end\nkey=v\n"},
      {"crlf=1\r\nkey=2\r\n", "key", "3", 1, "crlf=1\r\nkey=3\n"},
      {"a=1\n", "key", "", 1, "a=1\nkey=\n"},
      {"a=1\n", "key", "has = sign # and \"quotes\"", 1, "a=1\nkey=has = sign # and \"quotes\"\n"},
  };
  for (const WriteCase& c : cases) {
    root.remove("/etc/tavik/info");
    if (c.before != nullptr) root.write("/etc/tavik/info", c.before);
    EXPECT_EQ(set_StringbyKeyExtend(file.c_str(), c.key, c.value, c.mode), 0) << c.key;
    EXPECT_EQ(root.read("/etc/tavik/info"), c.after) << "before: " << (c.before ? c.before : "(none)");
  }
  EXPECT_EQ(files_in_folder(), "info\n");
}

TEST_F(Settings, SetAndDeleteWrappers) {
  EXPECT_EQ(set_StringbyKey(file.c_str(), "hostname", "nas1"), 0);
  EXPECT_EQ(set_StringbyKey(file.c_str(), "workgroup", "WG"), 0);
  EXPECT_EQ(get("hostname"), "nas1");
  EXPECT_EQ(del_StringbyKey(file.c_str(), "hostname", "ignored"), 0);
  EXPECT_EQ(root.read("/etc/tavik/info"), "workgroup=WG\n");
}

TEST_F(Settings, LongLinesSurviveARewrite) {
  std::string big(1000, 'q');
  root.write("/etc/tavik/info", "big=" + big + "\nkey=1\n");
  ASSERT_EQ(set_StringbyKey(file.c_str(), "key", "2"), 0);
  EXPECT_EQ(root.read("/etc/tavik/info"), "big=" + big + "\nkey=2\n");
}

TEST_F(Settings, RefusesValuesAndKeysThatWouldAddLines) {
  root.write("/etc/tavik/info", "a=1\n");
  const char* bad_values[] = {"x\nadmin_pass=", "x\r", "\n"};
  for (const char* v : bad_values) EXPECT_EQ(set_StringbyKey(file.c_str(), "key", v), -1) << v;
  const char* bad_keys[] = {"a=b", "two words", "tab\tkey", "line\nend", "cr\r", "#comment"};
  for (const char* k : bad_keys) EXPECT_EQ(set_StringbyKey(file.c_str(), k, "v"), -1) << k;
  EXPECT_EQ(set_StringbyKey(file.c_str(), "key", nullptr), -1);
  EXPECT_EQ(root.read("/etc/tavik/info"), "a=1\n");
  EXPECT_EQ(files_in_folder(), "info\n");
}

TEST_F(Settings, KeepsTheFileModeAcrossARewrite) {
  root.write("/etc/tavik/info", "a=1\n", 0600);
  ASSERT_EQ(set_StringbyKey(file.c_str(), "b", "2"), 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Settings, FailedWriteLeavesTheOldFileAndReportsIt) {
  const std::string old = "a=1\nb=2\n";
  root.write("/etc/tavik/info", old);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny {4, saved.rlim_max};  // writes beyond 4 bytes fail like a full disk
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  int r = set_StringbyKey(file.c_str(), "c", "3");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, handler);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(root.read("/etc/tavik/info"), old);
  EXPECT_EQ(files_in_folder(), "info\n");
}

TEST_F(Settings, UncreatableTemporaryFileIsReported) {
  testing::internal::CaptureStdout();
  int r = set_StringbyKey(root.path("/etc/tavik/missing-folder/file").c_str(), "k", "v");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "set_StringbyKeyExtend:file " + root.path("/etc/tavik/missing-folder/file") + "_tmp open fail.\n");
}

TEST_F(Settings, UnreadableOldFileIsNotOverwritten) {
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);  // exists, but cannot be read as a file
  EXPECT_EQ(set_StringbyKey(file.c_str(), "k", "v"), -1);
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Settings, DebugTraceNeverShowsValues) {
  root.write("/etc/tavik/info", "admin_pass=hunter2\nother=1\n");
  debug = 10;
  testing::internal::CaptureStdout();
  set_StringbyKey(file.c_str(), "other", "topsecret");
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_NE(out.find("write : admin_pass"), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
}

TEST(TextHelpers, NextKeySpaceAndLineEnds) {
  char a[] = "  \tkey=v";
  EXPECT_EQ(getNextKey(a), a + 3);
  char b[] = "key=v";
  EXPECT_EQ(getNextKey(b), b);
  char c[] = "   ";
  EXPECT_EQ(*getNextKey(c), '\0');
  char d[] = "  \r\n";
  EXPECT_EQ(*getNextKey(d), '\r');
  char e[] = "";
  EXPECT_EQ(getNextKey(e), e);

  char s[] = "word rest\tmore";
  remove_space(s);
  EXPECT_STREQ(s, "word");
  EXPECT_EQ(s[9], '\0');  // the TAB as well

  char l[] = "value\r\n\n";
  remove_last_crlf(l);
  EXPECT_STREQ(l, "value");
  char empty[] = "";
  remove_last_crlf(empty);
  EXPECT_STREQ(empty, "");
}

TEST(TextHelpers, RemoveCharacter) {
  char q[16] = "\"\"ab\"c\"";
  remove_character(q, sizeof q, '"');
  EXPECT_STREQ(q, "abc");
  // Only the first length-1 bytes are searched; the last byte stays put.
  char r[4] = {'x', 'a', 'x', 'x'};
  remove_character(r, 4, 'x');
  EXPECT_EQ(std::string(r, 4), std::string("a\0\0x", 4));  // ends, no endless shifting
  char z[4] = "abc";
  remove_character(z, 0, 'a');
  EXPECT_STREQ(z, "abc");
}

TEST(TextHelpers, GrepFile) {
  kt::SimRoot root;
  root.write("/etc/tavik/list", "first line\nsecond needle line\nthird needle\n");
  char buf[64];
  ASSERT_NE(grep_file(root.path("/etc/tavik/list").c_str(), "needle", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "second needle line\n");
  EXPECT_EQ(grep_file(root.path("/etc/tavik/list").c_str(), "absent", buf, sizeof buf), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(grep_file(root.path("/nope").c_str(), "x", buf, sizeof buf), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "grep_file:file " + root.path("/nope") + " open fail.\n");
}

TEST(ExecPipe, CollectsTheWholeOutputAndStatus) {
  char* out = nullptr;
  EXPECT_EQ(ExecPipe("echo hello; exit 2", &out), 2 * 256);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "hello\n");
  std::free(out);

  // Exactly one block's worth: the block grows before the terminating NUL.
  out = nullptr;
  EXPECT_EQ(ExecPipe("head -c 2048 /dev/zero | tr '\\0' x", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::strlen(out), 2048u);
  EXPECT_EQ(malloc_usable_size(out) >= 4096, true);
  std::free(out);

  out = nullptr;
  EXPECT_EQ(ExecPipe("head -c 100000 /dev/zero | tr '\\0' y", &out), 0);
  EXPECT_EQ(std::strlen(out), 100000u);
  std::free(out);
}

TEST(ExecPipe, FailedGrowthKeepsAValidBlock) {
  auto saved = kestrun::lib::pipe_realloc;
  kestrun::lib::pipe_realloc = [](void*, size_t) -> void* { return nullptr; };
  char* out = nullptr;
  int r = ExecPipe("head -c 5000 /dev/zero | tr '\\0' z", &out);
  kestrun::lib::pipe_realloc = saved;
  EXPECT_EQ(r, -1);
  ASSERT_NE(out, nullptr);
  out[2047] = '\0';  // still the caller's 2048-byte block
  std::free(out);
}

TEST(Fields, GetSpecifiedKey) {
  char dst[32];
  const char* rec = "vg0<>lv1<>1024\nnext line";
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, sizeof dst, rec, "<>", 2), 0);
  EXPECT_STREQ(dst, "lv1");
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, sizeof dst, rec, "<>", 3), 0);
  EXPECT_STREQ(dst, "1024");
  std::strcpy(dst, "unchanged");
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, sizeof dst, rec, "<>", 4), -1);
  EXPECT_STREQ(dst, "unchanged");
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, sizeof dst, rec, "<>", 0), 0);
  EXPECT_STREQ(dst, "vg0<>lv1<>1024");
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, 4, rec, "<>", 1), 0);
  EXPECT_STREQ(dst, "vg0");
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, 3, rec, "<>", 1), -1);  // does not fit
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, sizeof dst, "a,,,b", ",", 2), 0);
  EXPECT_STREQ(dst, "b");  // empty fields are skipped
  EXPECT_EQ(LibKestrunBin_GetSpecifiedKey(dst, sizeof dst, "a,", ",", 2), -1);
}

TEST(Fields, StringListMembershipIsExact) {
  struct {
    const char* list;
    const char* item;
    int want;
  } cases[] = {
      {"admin,users", "user", 0}, {"admin,users", "users", 1}, {"admin,users", "admin", 1},
      {"admin,users", "adm", 0},  {"admin", "admin", 1},       {"", "", 1},
      {"a,b", "", 0},             {"users", "users2", 0},      {"admin,users", "admin,users", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LibKestrunBin_IsContainedInStringList(c.list, c.item, ','), c.want) << c.list << " / " << c.item;
  EXPECT_EQ(LibKestrunBin_IsContainedInStringList(nullptr, "x", ','), -1);
}

TEST(Fields, HexToUl) {
  EXPECT_EQ(LibKestrunBin_HexToUl("0x1A", 4), 26);
  EXPECT_EQ(LibKestrunBin_HexToUl("ff more text", 12), 255);
  EXPECT_EQ(LibKestrunBin_HexToUl("0X10\n", 5), 16);
  EXPECT_EQ(LibKestrunBin_HexToUl("ffffffff", 8), -1);  // wraps into a signed 32-bit value
  EXPECT_EQ(LibKestrunBin_HexToUl("123456789", 9), 0x23456789);
  EXPECT_EQ(LibKestrunBin_HexToUl("1", 17), -7);
  EXPECT_EQ(LibKestrunBin_HexToUl("zz", 2), 0);
}

TEST(Fields, BasenameAndWords) {
  char dst[16];
  LibKestrunBin_Basename(dst, "/mnt/array1/share", sizeof dst);
  EXPECT_STREQ(dst, "share");
  LibKestrunBin_Basename(dst, "noslash", sizeof dst);
  EXPECT_STREQ(dst, "noslash");
  LibKestrunBin_Basename(dst, "/a/verylongcomponentname", 5);
  EXPECT_STREQ(dst, "very");

  char word[8];
  std::memset(word, 'X', sizeof word);
  LibKestrunBin_GetLastWord(word, "/dev/sda1", "/", sizeof word);
  EXPECT_STREQ(word, "sda1");
  EXPECT_EQ(word[6], '\0');  // padded with NULs
  LibKestrunBin_GetLastWord(word, "nodelim", "/", sizeof word);
  EXPECT_STREQ(word, "nodelim");

  char path[32];
  EXPECT_EQ(LibKestrunBin_AvoidLastWord(path, "/mnt/disk1/share", "/", sizeof path), 0);
  EXPECT_STREQ(path, "/mnt/disk1");
  EXPECT_EQ(LibKestrunBin_AvoidLastWord(path, "plain", "/", sizeof path), 0);
  EXPECT_STREQ(path, "");
  char small[6] = "xxxxx";
  EXPECT_EQ(LibKestrunBin_AvoidLastWord(small, "/mnt/disk1/share", "/", sizeof small), -1);
  EXPECT_STREQ(small, "");  // never past the caller's size
}

}  // namespace
