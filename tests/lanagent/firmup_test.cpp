// The pieces of the firmware and file update, in-process: the checksum, the
// rules for the announced path, and the unpacking of archives into /boot
// (passwords from the root-only file, refused entries, nothing written on a
// refusal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "service/firmup.h"
#include "zip_fixture.h"

namespace {

using namespace lanagent;
using lanagent_test::make_zip;
using lanagent_test::ZipEntry;
using Bytes = std::vector<uint8_t>;

uint32_t sum_of(const Bytes& b) {
  FirmwareChecksum c;
  c.add(b);
  return c.value();
}

TEST(FirmwareChecksum, WordsLittleEndianWithTheLastOneZeroPadded) {
  const struct {
    Bytes data;
    uint32_t sum;
  } cases[] = {
      {{}, 0},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 0x04030206},
      {{0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00}, 1},  // wraps modulo 2^32
      {{0x10, 0x20, 0x30}, 0x00302010},
  };
  for (const auto& c : cases) EXPECT_EQ(sum_of(c.data), c.sum) << c.data.size();

  // Pieces of any length give the sum of the whole.
  std::mt19937 rng(7);
  Bytes data(100003);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint32_t reference = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < data.size(); ++k) w |= static_cast<uint32_t>(data[i + k]) << (8 * k);
    reference += w;
  }
  FirmwareChecksum pieces;
  const size_t steps[] = {1, 3, 7, 4096, 2, 5};
  for (size_t at = 0, k = 0; at < data.size(); ++k) {
    const size_t n = std::min(steps[k % 6], data.size() - at);
    pieces.add({data.data() + at, n});
    at += n;
  }
  EXPECT_EQ(pieces.value(), reference);
  EXPECT_EQ(sum_of(data), reference);
  EXPECT_EQ(pieces.size(), data.size());
}

TEST(FirmwareChecksum, AFileAcrossTheReadPieces) {
  kt::SimRoot root;
  Bytes data(kFirmPiece + 5, 0);
  data[0] = 1;
  data[kFirmPiece] = 2;        // the first word of the second piece
  data[kFirmPiece + 4] = 3;    // the last, partial word
  root.write("/f", std::string(data.begin(), data.end()));
  const int fd = open(root.path("/f").c_str(), O_RDONLY);
  uint32_t sum = 0;
  uint64_t size = 0;
  ASSERT_TRUE(file_checksum(fd, &sum, &size));
  close(fd);
  EXPECT_EQ(sum, 6u);
  EXPECT_EQ(size, kFirmPiece + 5);
}

class FirmupRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root.mkdir("/boot/fw");
    root.mkdir("/tmp");
  }
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
};

TEST_F(FirmupRoot, AnnouncedPaths) {
  const std::string long_dir = "/boot/" + std::string(234, 'd');
  root.mkdir(long_dir);
  root.mkdir("/etc");
  symlink(root.path("/etc/target").c_str(), root.path("/boot/link").c_str());
  const struct {
    std::string path;
    PathVerdict verdict;
    const char* dir;
    const char* received;
  } cases[] = {
      {"/boot/fw/image.zip", PathVerdict::kOk, "/boot/fw", "/boot/fw/file_receive.tmp"},
      {"/image.bin", PathVerdict::kOk, "/", "/file_receive.tmp"},
      {"//boot//fw/x", PathVerdict::kOk, "//boot//fw", "//boot//fw/file_receive.tmp"},
      {"", PathVerdict::kEmpty, "", ""},
      {"image.bin", PathVerdict::kRefused, "", ""},
      {"boot/fw/x", PathVerdict::kRefused, "", ""},
      {"/boot/../etc/passwd", PathVerdict::kRefused, "", ""},
      {"/boot/fw/..", PathVerdict::kRefused, "", ""},
      {"/boot/fw/", PathVerdict::kRefused, "", ""},
      {"/boot/fw/.", PathVerdict::kRefused, "", ""},
      {"/boot/missing/x", PathVerdict::kRefused, "", ""},
      {"/boot/link", PathVerdict::kRefused, "", ""},  // a symlink
      {"/boot/fw", PathVerdict::kRefused, "", ""},    // a folder
      {long_dir + "/x", PathVerdict::kRefused, "", ""},  // the temporary file's path would not fit
  };
  for (const auto& c : cases) {
    Bytes field(kFilePathField, 0);
    std::memcpy(field.data(), c.path.data(), c.path.size());
    FilePaths p;
    EXPECT_EQ(file_paths(field, &p), c.verdict) << c.path;
    if (c.verdict != PathVerdict::kOk) continue;
    EXPECT_EQ(p.final_path, c.path);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.received_path, c.received);
  }
  // A path without its terminator inside the field.
  Bytes full(kFilePathField, 'a');
  full[0] = '/';
  FilePaths p;
  EXPECT_EQ(file_paths(full, &p), PathVerdict::kRefused);
}

class Archives : public FirmupRoot {
 protected:
  void SetUp() override {
    FirmupRoot::SetUp();
    root.write("/boot/etc/old", "kept\n");
    root.write("/boot/uImage", "old kernel\n");
    // The second candidate is the right one; stored with every byte raised by 3.
    root.write(kArchivePasswordFile, "offset=3\npassword1=" + raised("nope") + "\npassword2=" + raised("fw-secret") + "\n",
               0600);
  }
  static std::string raised(std::string s) {
    for (char& c : s) c = static_cast<char>(c + 3);
    return s;
  }
  // Every path under the root, for "nothing else was written".
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.dir()))
      out.push_back(e.path().string().substr(root.dir().size()));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string archive(const std::vector<ZipEntry>& entries, const char* password = "fw-secret") {
    make_zip(root.path("/boot/fw/image.zip"), entries, password);
    return "/boot/fw/image.zip";
  }
};

TEST_F(Archives, UnpackedIntoBootWithTheFirstPasswordThatFits) {
  const std::string a = archive({{"uImage", "new kernel\n"}, {"etc/", ""}, {"etc/conf/x", "x\n"}, {"run.sh", "#!/bin/sh\n", S_IFREG | 0755}});
  EXPECT_EQ(DecodeEncriptedFile(a), Unpacked::kDone);
  EXPECT_EQ(root.read("/boot/uImage"), "new kernel\n");
  EXPECT_EQ(root.read("/boot/etc/conf/x"), "x\n");
  EXPECT_EQ(root.read("/boot/etc/old"), "kept\n") << "folders are merged";
  struct stat st {};
  ASSERT_EQ(stat(root.path("/boot/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(root.path("/boot/uImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const std::string& p : tree()) EXPECT_EQ(p.find(".unpack-"), std::string::npos) << p;
  // The real archiver reads what it would have unpacked the same way.
  kt::RunResult judge = kt::run({"unzip", "-P", "fw-secret", "-p", root.path(a), "etc/conf/x"});
  EXPECT_EQ(judge.out, "x\n");
}

TEST_F(Archives, NotAnArchiveStaysAsItIs) {
  root.write("/boot/fw/image.bin", "plain data");
  EXPECT_EQ(DecodeEncriptedFile("/boot/fw/image.bin"), Unpacked::kNotArchive);
  EXPECT_EQ(root.read("/boot/fw/image.bin"), "plain data");
}

TEST_F(Archives, RefusedArchivesWriteNothing) {
  root.mkdir("/outside");
  symlink(root.path("/outside").c_str(), root.path("/boot/linked").c_str());
  const struct {
    const char* why;
    std::vector<ZipEntry> entries;
    const char* password;
  } cases[] = {
      {"a ../ entry", {{"uImage", "new\n"}, {"../escape", "x"}}, "fw-secret"},
      {"a .. inside", {{"etc/../../escape", "x"}}, "fw-secret"},
      {"an absolute name", {{"/escape", "x"}}, "fw-secret"},
      {"a link entry", {{"uImage", "new\n"}, {"escape", "/etc", S_IFLNK | 0777}}, "fw-secret"},
      {"a fifo entry", {{"escape", "", S_IFIFO | 0644}}, "fw-secret"},
      {"no password fits", {{"uImage", "new\n"}}, "other-secret"},
      {"a file where a folder is", {{"uImage", "new\n"}, {"etc/old/x", "x"}}, "fw-secret"},
      {"a folder where a file is", {{"uImage/", ""}}, "fw-secret"},
      {"a symlinked folder", {{"uImage", "new\n"}, {"linked/x", "x"}}, "fw-secret"},
  };
  for (const auto& c : cases) {
    const std::string a = archive(c.entries, c.password);
    const std::vector<std::string> before = tree();
    EXPECT_EQ(DecodeEncriptedFile(a), Unpacked::kFailed) << c.why;
    EXPECT_EQ(tree(), before) << c.why;
    EXPECT_EQ(root.read("/boot/uImage"), "old kernel\n") << c.why;
  }
}

TEST_F(Archives, PasswordsOnlyFromAPrivateFile) {
  const std::string a = archive({{"uImage", "new kernel\n"}});
  chmod(root.path(kArchivePasswordFile).c_str(), 0644);
  EXPECT_EQ(DecodeEncriptedFile(a), Unpacked::kFailed);
  root.remove(kArchivePasswordFile);
  EXPECT_EQ(DecodeEncriptedFile(a), Unpacked::kFailed) << "no passwords: only an archive without one unpacks";
  const std::string open_archive = archive({{"uImage", "open kernel\n"}}, nullptr);
  EXPECT_EQ(DecodeEncriptedFile(open_archive), Unpacked::kDone);
  EXPECT_EQ(root.read("/boot/uImage"), "open kernel\n");
}

}  // namespace
