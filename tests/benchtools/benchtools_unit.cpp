// The bench and check tools in-process: their checks, formats and messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "buildstamp.h"
#include "harness.h"
#include "ipsanity.h"
#include "kestrun/base/log.h"
#include "patternprobe.h"
#include "sectorprobe.h"

namespace {

// Collects what a tool prints on a FILE*.
class Capture {
 public:
  Capture() : fp_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    if (fp_ != nullptr) std::fclose(fp_);
    std::free(buf_);
  }
  FILE* fp() { return fp_; }
  std::string text() {
    std::fflush(fp_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* fp_;
};

// A temporary folder and a virtual clock, so the tools' one-second pauses cost nothing.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrun-bench-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    kt::write_text(dir + "/clock", "1000\n");
    setenv("KESTRUN_CLOCK_FILE", (dir + "/clock").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTRUN_CLOCK_FILE");
    kt::run({"rm", "-rf", dir});
  }
  std::string dir;
};

// ---- ipsanity -------------------------------------------------------------------

TEST(IpSanity, ChecksInTheirOrder) {
  struct Case {
    const char* address;
    const char* mask;
    int status;
    const char* message;
  } cases[] = {
      {"192.168.1.255", "255.255.255.0", 1, "IP address is broadcast address!\n"},
      {"255.255.255.255", "255.0.0.0", 1, "IP address is broadcast address!\n"},
      {"192.168.1.0", "255.255.255.0", 2, "IP address is network address!\n"},
      {"0.0.0.0", "0.0.0.0", 2, "IP address is network address!\n"},  // network test comes first
      {"240.0.0.1", "255.0.0.0", 4, "IP address is Class E\n"},
      {"250.1.2.3", "255.255.0.0", 4, "IP address is Class E\n"},
      {"224.0.0.1", "255.0.0.0", 3, "IP address is Class D\n"},
      {"239.255.1.1", "255.255.0.0", 3, "IP address is Class D\n"},
      {"127.0.0.1", "255.0.0.0", 5, "IP address is reserved!\n"},
      {"0.1.2.3", "255.0.0.0", 5, "IP address is reserved!\n"},
      {"192.0.0.5", "255.255.255.0", 5, "IP address is reserved!\n"},
      {"223.255.255.7", "255.255.255.0", 5, "IP address is reserved!\n"},
      {"192.0.1.5", "255.255.255.0", 0, "IP address and sub netmask is correct\n"},
      {"192.168.11.150", "255.255.255.0", 0, "IP address and sub netmask is correct\n"},
      {"10.0.0.1", "255.0.0.0", 0, "IP address and sub netmask is correct\n"},
  };
  for (const Case& c : cases) {
    Capture err;
    const char* argv[] = {c.address, c.mask};
    EXPECT_EQ(ipsanity::run(2, argv, err.fp()), c.status) << c.address << " " << c.mask;
    EXPECT_EQ(err.text(), c.message) << c.address << " " << c.mask;
  }
}

TEST(IpSanity, RefusesWhatIsNotFourNumbersUpTo255) {
  const char* usage = "Usage: ipsanity xxx.xxx.xxx.xxx xxx.xxx.xxx.xxx\n";
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4x", "a.b.c.d", "", "1..2.3", "-1.2.3.4",
                          " 1.2.3.4", "1.2.3.1000", "1.2.3.0255"}) {
    EXPECT_FALSE(ipsanity::parse_dotted(bad).has_value()) << bad;
    for (int side = 0; side < 2; ++side) {
      Capture err;
      const char* argv[] = {side == 0 ? bad : "192.168.1.5", side == 0 ? "255.255.255.0" : bad};
      EXPECT_EQ(ipsanity::run(2, argv, err.fp()), 255) << bad;
      EXPECT_EQ(err.text(), usage);
    }
  }
  EXPECT_EQ(ipsanity::parse_dotted("1.2.3.4"), 0x01020304u);
  EXPECT_EQ(ipsanity::parse_dotted("255.255.255.255"), 0xFFFFFFFFu);
  Capture err;
  const char* one[] = {"1.2.3.4"};
  EXPECT_EQ(ipsanity::run(1, one, err.fp()), 255);
  EXPECT_EQ(err.text(), usage);
}

// ---- buildstamp -----------------------------------------------------------------

TEST_F(TempDir, BuildStampComparesTheTwoDates) {
  const std::string kernel = dir + "/kernel", disk = dir + "/disk";
  struct Case {
    const char* kernel_text;
    const char* disk_text;
    int status;
    std::string out;
  } cases[] = {
      {"BUILDDATE=2026/11/02 10:20:30\n", "VERSION=1\nBUILDDATE=2026/11/02 10:20:30\n", 0,
       "KERNEL:2026/11/2 10:20:30\nHDD:2026/11/2 10:20:30\n"},
      {"BUILDDATE=2026/11/02 10:20:30\n", "BUILDDATE=2026/11/02 10:20:29\n", 1,
       "KERNEL:2026/11/2 10:20:30\nHDD:2026/11/2 10:20:29\n"},
      {"BUILDDATE=2026/11/02 10:20:30\n", "BUILDDATE=2027/01/01 00:00:00\n", 0,
       "KERNEL:2026/11/2 10:20:30\nHDD:2027/1/1 0:0:0\n"},
      {"BUILDDATE=2026/12/31 23:59:59\n", "BUILDDATE=2027/01/01 00:00:00\n", 0,
       "KERNEL:2026/12/31 23:59:59\nHDD:2027/1/1 0:0:0\n"},
      {"VERSION=1\n", "BUILDDATE=2027/01/01 00:00:00\n", 1, "not found BUILDDATE\nHDD:2027/1/1 0:0:0\n"},
      {"BUILDDATE=2026/11/02\n", "BUILDDATE=2027/01/01 00:00:00\n", 1, "HDD:2027/1/1 0:0:0\n"},
  };
  for (const Case& c : cases) {
    kt::write_text(kernel, c.kernel_text);
    kt::write_text(disk, c.disk_text);
    Capture out;
    const char* argv[] = {kernel.c_str(), disk.c_str()};
    EXPECT_EQ(buildstamp::run(2, argv, out.fp()), c.status) << c.disk_text;
    EXPECT_EQ(out.text(), c.out);
  }
  Capture missing;
  const std::string nowhere = dir + "/nowhere";
  const char* argv[] = {nowhere.c_str(), disk.c_str()};
  EXPECT_EQ(buildstamp::run(2, argv, missing.fp()), 1);
  EXPECT_EQ(missing.text(), "file " + nowhere + " open fail.\nHDD:2027/1/1 0:0:0\n");
  Capture wrong;
  EXPECT_EQ(buildstamp::run(1, argv, wrong.fp()), 1);
  EXPECT_EQ(wrong.text(), "invalid arg\n");
}

TEST(BuildStamp, PackedDatesOrderFieldByField) {
  using buildstamp::BuildDate;
  EXPECT_EQ(buildstamp::pack(BuildDate{1, 2, 3, 4, 5, 6}), 0x010203040506LL);
  EXPECT_LT(buildstamp::pack(BuildDate{2026, 12, 31, 23, 59, 59}), buildstamp::pack(BuildDate{2027, 1, 1, 0, 0, 0}));
  EXPECT_LT(buildstamp::pack(BuildDate{2026, 1, 1, 0, 0, 0}), buildstamp::pack(BuildDate{2026, 1, 1, 0, 0, 1}));
}

// ---- sectorprobe ----------------------------------------------------------------

int sectorprobe_run(std::vector<std::string> args, Capture& out) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return sectorprobe::run(static_cast<int>(argv.size()), argv.data(), out.fp());
}

TEST_F(TempDir, SectorProbeFillsNumberedSectorsAndChecksThem) {
  const std::string file = dir + "/disk";
  Capture fill;
  EXPECT_EQ(sectorprobe_run({"fill", file, "300"}, fill), 0);
  EXPECT_EQ(fill.text(), "SECTORS=300\nOK\n");
  const std::string data = kt::read_text(file);
  ASSERT_EQ(data.size(), 300u * 512);
  EXPECT_EQ(data.substr(256 * 512, 512), std::string(512, '\x00'));
  EXPECT_EQ(data.substr(299 * 512, 512), std::string(512, '\x2b'));
  EXPECT_EQ(data.substr(1 * 512, 512), std::string(512, '\x01'));

  Capture check;
  EXPECT_EQ(sectorprobe_run({"check", file, "300"}, check), 0);
  EXPECT_EQ(check.text(), "SECTORS=300\nOK\n");

  // Fewer sectors than asked: the read message, with what little was read.
  Capture short_read;
  EXPECT_EQ(sectorprobe_run({"check", file, "301"}, short_read), 255);
  EXPECT_EQ(short_read.text(), "SECTORS=301\nread fail. sector=300 pat=0x2c\n\n");

  // One wrong byte: the compare message and the whole sector.
  std::string bad = data;
  bad[299 * 512 + 0x11] = '\x7f';
  kt::write_text(file, bad);
  Capture compare;
  EXPECT_EQ(sectorprobe_run({"check", file, "300"}, compare), 255);
  const std::string text = compare.text();
  EXPECT_EQ(text.rfind("SECTORS=300\ncompare fail. sector=299 offs=0x11 pat=0x2b val=0x7f\n\n0000:2B 2B ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n0010:2B 7F 2B "), std::string::npos);
  EXPECT_NE(text.find("\n01f0:"), std::string::npos);
}

TEST_F(TempDir, SectorProbeArgumentsAndOperationWords) {
  Capture usage;
  EXPECT_EQ(sectorprobe_run({"fill", dir + "/x"}, usage), 1);
  EXPECT_EQ(usage.text(), "sectorprobe <fill|check> <devname> <sectors>\n");
  Capture erase;
  EXPECT_EQ(sectorprobe_run({"erase", dir + "/untouched", "5"}, erase), 0);
  EXPECT_EQ(erase.text(), "SECTORS=5\n");
  EXPECT_NE(access((dir + "/untouched").c_str(), F_OK), 0);
  Capture open_fail;
  EXPECT_EQ(sectorprobe_run({"check", dir + "/missing", "5"}, open_fail), 255);
  EXPECT_EQ(open_fail.text(), "SECTORS=5\nfile " + dir + "/missing open fail.\n");
  Capture no_dir;
  EXPECT_EQ(sectorprobe_run({"fill", dir + "/no/such", "5"}, no_dir), 255);
}

TEST(SectorProbe, DumpsSixteenBytesALine) {
  Capture out;
  const uint8_t bytes[18] = {0x00, 0x01, 0xab, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x10, 0x20};
  sectorprobe::dump(out.fp(), bytes, sizeof bytes);
  EXPECT_EQ(out.text(), "\n0000:00 01 AB 00 00 00 00 00 00 00 00 00 00 00 00 FF \n0010:10 20 \n");
  Capture empty;
  sectorprobe::dump(empty.fp(), bytes, 0);
  EXPECT_EQ(empty.text(), "\n");
  EXPECT_EQ(sectorprobe::pattern_of(256), 0);
  EXPECT_EQ(sectorprobe::pattern_of(299), 0x2b);
  EXPECT_EQ(sectorprobe::pattern_of(0x1234567801LL), 0x01);  // 64-bit sector numbers
}

// ---- patternprobe ---------------------------------------------------------------

std::vector<std::string>* g_lines = nullptr;
void collect(int, const char* line, void*) { g_lines->push_back(line); }

class PatternProbe : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    g_lines = &lines;
    kestrun::log_set_sink(collect, nullptr);
    patternprobe::FILESIZE = 3 << 20;
  }
  void TearDown() override {
    kestrun::log_set_sink(nullptr, nullptr);
    g_lines = nullptr;
    TempDir::TearDown();
  }
  int run(std::vector<std::string> args, Capture& out) {
    args.insert(args.begin(), "patternprobe");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return patternprobe::run(static_cast<int>(args.size()), argv.data(), out.fp());
  }
  std::vector<std::string> lines;
};

TEST_F(PatternProbe, WritesAndChecksFourPatterns) {
  const std::string file = dir + "/test";
  Capture out;
  EXPECT_EQ(run({"-f", file, "-l", "2"}, out), 0);
  EXPECT_EQ(out.text(), "pattern 0x55\npattern 0xaa\npattern 0xff\npattern 0x00\n");
  EXPECT_EQ(kt::read_text(file), std::string(2 << 20, '\0'));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "start patternprobe.\n");
  EXPECT_EQ(lines[1], "file:" + file + "\n");
}

TEST_F(PatternProbe, OptionAndOpenFailuresExitOne) {
  for (const char* bad_size : {"0", "-3", "x", "2x", ""}) {
    Capture out;
    EXPECT_EQ(run({"-f", dir + "/t", "-l", bad_size}, out), 1) << bad_size;
  }
  Capture unknown;
  EXPECT_EQ(run({"-q"}, unknown), 1);
  Capture open_fail;
  EXPECT_EQ(run({"-f", dir + "/no/such/file", "-l", "1"}, open_fail), 1);
  EXPECT_EQ(open_fail.text(), "pattern 0x55\n");
  EXPECT_EQ(lines.back(), "file(" + dir + "/no/such/file) open fail. pat=0x55");
}

TEST_F(PatternProbe, CountsDifferingBytesAndAbortsAtTheLimit) {
  std::vector<uint8_t> block(1000, 0xaa);
  int differences = 0;
  EXPECT_TRUE(patternprobe::verify_block(block.data(), block.size(), 0xaa, &differences));
  EXPECT_EQ(differences, 0);
  block[7] = 0x12;
  EXPECT_TRUE(patternprobe::verify_block(block.data(), block.size(), 0xaa, &differences));
  EXPECT_EQ(differences, 1);
  EXPECT_EQ(lines.back(), "buffer[7] is invalid.(12,pat=aa)");
  // The count runs over the whole run: the 102nd difference ends it.
  block[7] = 0xaa;
  for (int i = 100; i < 200; ++i) block[static_cast<size_t>(i)] = 0;
  EXPECT_TRUE(patternprobe::verify_block(block.data(), block.size(), 0xaa, &differences));
  EXPECT_EQ(differences, 101);
  std::fill(block.begin(), block.end(), 0xaa);
  block[500] = 0;
  EXPECT_FALSE(patternprobe::verify_block(block.data(), block.size(), 0xaa, &differences));
  EXPECT_EQ(lines[lines.size() - 2], "buffer[500] is invalid.(00,pat=aa)");
  EXPECT_EQ(lines.back(), "abort");
}

}  // namespace
