// Platform probes, kernel versions, dates, names and code pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "harness.h"
#include "kestrun/base/clock.h"
#include "kestrun_bin.h"

namespace {

class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.remove("/sys/class/pinora");
  }
  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();

  std::string platform_str() {
    char buf[32];
    testing::internal::CaptureStdout();
    from_cmdline = 1;
    char* r = LibKestrunBin_GetPlatformStr(buf, sizeof buf);
    from_cmdline = 0;
    std::string printed = testing::internal::GetCapturedStdout();
    if (r == nullptr) return printed.empty() ? "<null>" : "<null, printed " + printed + ">";
    EXPECT_EQ(printed, std::string(buf) + "\n");
    return buf;
  }
};

std::string pci_line(const char* id) { return std::string("0000\t") + id + "\t0\t\tf1000000\n"; }

TEST_F(Platform, ProbesInOrder) {
  struct {
    bool pinora_class;
    std::string pci;
    const char* series;
    int code;
    const char* name;
  } cases[] = {
      {true, pci_line("1b4b9480") + pci_line("1b4b9125"), "\"HM7K\"", 0, "pinora"},
      {false, pci_line("1b4b9480") + pci_line("1b4b9125"), "\"HM7K\"", 1, "cedrix"},
      {false, pci_line("1b4b9485") + pci_line("1b4b9125"), "\"x\"", 1, "cedrix"},
      {false, pci_line("1b4b9485") + pci_line("1b4b9120"), "\"x\"", 1, "cedrix"},
      {false, pci_line("1b4b9480") + pci_line("1b4b9120"), "\"x\"", 4, "<null>"},
      {false, pci_line("11ab6440"), "\"HM7K\"", 2, "cedrix"},  // ostrel shows as cedrix
      {false, pci_line("11ab7042"), "\"HM7K\"", 3, "veltra"},
      {false, "", "\"HM7K\" 2nd gen", 3, "veltra"},
      {false, "", "HM7K", 4, "<null>"},  // the quotes are part of the match
      {false, "", "\"HM7", 4, "<null>"},
  };
  for (const auto& c : cases) {
    if (c.pinora_class) root.mkdir("/sys/class/pinora");
    else root.remove("/sys/class/pinora");
    root.write("/proc/bus/pci/devices", c.pci);
    root.write("/etc/nas_feature", std::string("PRODUCT_SERIES=") + c.series + "\n");
    EXPECT_EQ(LibKestrunBin_GetPlatform(), c.code) << c.pci << c.series;
    EXPECT_EQ(platform_str(), c.name);
  }
  EXPECT_STREQ(platform_num2str[2].str, "cedrix");
  EXPECT_EQ(platform_num2str[4].num, 4);
  EXPECT_EQ(platform_num2str[4].str, nullptr);
}

TEST_F(Platform, ExtensionChipsAndMissingFiles) {
  root.write("/proc/bus/pci/devices", pci_line("11ab7042"));
  EXPECT_EQ(LibKestrunbin_Has7042ExtentionChip(), 1);
  EXPECT_EQ(LibKestrunBin_IsOstrelPlatform12Bay(), 0);
  root.remove("/proc/bus/pci/devices");
  root.remove("/etc/nas_feature");
  EXPECT_EQ(LibKestrunbin_Has7042ExtentionChip(), 0);
  EXPECT_EQ(LibKestrunBin_IsVeltra(), 0);
  EXPECT_EQ(LibKestrunBin_GetPlatform(), 4);
}

TEST(OsVersion, ParsesComparesAndPrints) {
  LibKestrunBin_OsVer v;
  ASSERT_EQ(LibKestrunBin_GetOsVerFromString(&v, "2.6.31.8-arm1\n"), 0);
  EXPECT_EQ(v.high, (2u << 16) | 6u);
  EXPECT_EQ(v.low, (31u << 16) | 8u);
  EXPECT_STREQ(v.suffix, "arm1");
  testing::internal::CaptureStdout();
  LibKestrunBin_PrintOsVer(&v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2.6.31.8-arm1\n");

  ASSERT_EQ(LibKestrunBin_GetOsVerFromString(&v, "2.6"), 0);
  testing::internal::CaptureStdout();
  LibKestrunBin_PrintOsVer(&v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2.6.0.0\n");
  ASSERT_EQ(LibKestrunBin_GetOsVerFromString(&v, "3.2.1-rc1-extra"), 0);
  EXPECT_STREQ(v.suffix, "rc1-extra");

  EXPECT_EQ(LibKestrunBin_GetOsVerFromString(&v, "-arm"), -1);
  EXPECT_EQ(LibKestrunBin_GetOsVerFromString(&v, ""), -1);
  EXPECT_EQ(LibKestrunBin_GetOsVerFromString(&v, std::string(256, '1').c_str()), -1);
  EXPECT_EQ(LibKestrunBin_GetOsVerFromString(&v, std::string(255, '1').c_str()), 0);
}

TEST_F(Platform, RunningKernelComparisons) {
  root.write("/proc/sys/kernel/osrelease", "2.6.31.8-arm1\n");
  EXPECT_EQ(LibKestrunBin_IsOsNewerEqual("2.6.31.8"), 1);
  EXPECT_EQ(LibKestrunBin_IsOsNewerThan("2.6.31.8"), 0);
  EXPECT_EQ(LibKestrunBin_IsOsNewerThan("2.6.31"), 1);
  EXPECT_EQ(LibKestrunBin_IsOsNewerThan("2.6.32"), 0);
  EXPECT_EQ(LibKestrunBin_IsOsNewerEqual("3.0"), 0);
  EXPECT_EQ(LibKestrunBin_IsOsNewerThan("2.5.99.99"), 1);
  root.write("/proc/sys/kernel/osrelease", "40000.1.1.1\n");  // high words compare unsigned
  EXPECT_EQ(LibKestrunBin_IsOsNewerThan("2.6"), 1);
  root.remove("/proc/sys/kernel/osrelease");
  LibKestrunBin_OsVer v;
  EXPECT_EQ(LibKestrunBin_GetOsVer(&v), -1);
  EXPECT_EQ(LibKestrunBin_IsOsNewerEqual("0.0"), 0);
}

TEST(UrlEncode, EncodesAndRefusesShortBuffers) {
  char dst[64];
  ASSERT_NE(LibKestrunBin_URLEncode(dst, sizeof dst, "a b/\xe3\x81\x82Z9"), nullptr);
  EXPECT_STREQ(dst, "a%20b%2f%e3%81%82Z9");
  char four[4];
  EXPECT_EQ(LibKestrunBin_URLEncode(four, sizeof four, " "), nullptr);
  EXPECT_EQ(LibKestrunBin_URLEncode(four, sizeof four, "a"), nullptr);
  char five[5];
  ASSERT_NE(LibKestrunBin_URLEncode(five, sizeof five, " "), nullptr);
  EXPECT_STREQ(five, "%20");
}

TEST(Numbers, IsAllNumericStr) {
  EXPECT_EQ(LibKestrunBin_IsAllNumericStr("1a", 2), 1);
  EXPECT_EQ(LibKestrunBin_IsAllNumericStr("a1", 2), 0);
  EXPECT_EQ(LibKestrunBin_IsAllNumericStr("", 0), 1);
  EXPECT_EQ(LibKestrunBin_IsAllNumericStr(nullptr, 1), 0);
}

class Dates : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::write_text(clock_file, "1798761600\n");  // 2027-01-01 00:00:00 UTC
    setenv("KESTRUN_CLOCK_FILE", clock_file.c_str(), 1);
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("KESTRUN_CLOCK_FILE");
    unsetenv("TZ");
    tzset();
  }
  kt::SimRoot root;
  std::string clock_file = root.path("/tmp/clock");
};

TEST_F(Dates, DayAfterAndTomorrow) {
  char buf[32];
  ASSERT_NE(LibKestrunBin_DayAfter(buf, sizeof buf, 1), nullptr);
  EXPECT_STREQ(buf, "2027/01/02\n");
  ASSERT_NE(LibKestrunBin_DayAfter(buf, sizeof buf, -1), nullptr);
  EXPECT_STREQ(buf, "2026/12/31\n");
  // Past 2038: the arithmetic and the time type are 64-bit, on the 32-bit target too.
  ASSERT_NE(LibKestrunBin_DayAfter(buf, sizeof buf, 365 * 20), nullptr);
  EXPECT_STREQ(buf, "2046/12/27\n");
  EXPECT_EQ(LibKestrunBin_DayAfter(buf, 11, 1), nullptr);
  ASSERT_NE(LibKestrunBin_DayAfter(buf, 12, 1), nullptr);
  // Year 10000 and later does not fit twelve bytes: refused rather than cut.
  EXPECT_EQ(LibKestrunBin_DayAfter(buf, 12, 3000000), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(LibKestrunBin_PrintDayAfter(31), 0);
  EXPECT_EQ(LibKestrunBin_Tomorrow(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2027/02/01\nSat Jan  2 00:00:00 2027\n");
}

TEST_F(Dates, DayAfterWithTimeZones) {
  setenv("TZ", "JST-9", 1);
  tzset();
  char buf[32];
  kt::write_text(clock_file, "1798729200\n");  // 2026-12-31 15:00 UTC = 2027-01-01 00:00 JST
  ASSERT_NE(LibKestrunBin_DayAfter(buf, sizeof buf, 0), nullptr);
  EXPECT_STREQ(buf, "2027/01/01\n");
  setenv("TZ", "EST5", 1);
  tzset();
  ASSERT_NE(LibKestrunBin_DayAfter(buf, sizeof buf, 0), nullptr);
  EXPECT_STREQ(buf, "2026/12/31\n");
}

TEST(Accounts, UserNameFromTheSystemPasswordFile) {
  kt::SimRoot root;
  root.appliance();
  auto use = root.use();
  char name[16];
  ASSERT_NE(LibKestrunBin_GetUsernameByUID(name, sizeof name, 52), nullptr);
  EXPECT_STREQ(name, "admin");
  EXPECT_EQ(LibKestrunBin_GetUsernameByUID(name, sizeof name, 4242), nullptr);
  char tiny[5];
  EXPECT_EQ(LibKestrunBin_GetUsernameByUID(tiny, sizeof tiny, 99), nullptr);  // "nobody" does not fit
  char six[6];
  EXPECT_EQ(LibKestrunBin_GetUsernameByUID(six, sizeof six, 1), nullptr);  // "daemon" needs 7
  ASSERT_NE(LibKestrunBin_GetUsernameByUID(six, sizeof six, 0), nullptr);
  EXPECT_STREQ(six, "root");
}

class CodePage : public ::testing::Test {
 protected:
  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
};

TEST_F(CodePage, ConvertsBothWays) {
  root.write("/etc/tavik/info", "codepage=CP932\n");
  const char sjis[] = "\x93\xfa\x96\x7b";  // "日本" in CP932
  char out[64];
  ASSERT_NE(remote2local_UTF8(out, sizeof out, sjis), nullptr);
  EXPECT_STREQ(out, "日本");
  ASSERT_NE(local2remote_UTF8(out, sizeof out, "日本"), nullptr);
  EXPECT_STREQ(out, sjis);

  root.write("/etc/tavik/info", "codepage=ISO8859_1\n");  // first '_' becomes '-'
  ASSERT_NE(remote2local_UTF8(out, sizeof out, "caf\xe9"), nullptr);
  EXPECT_STREQ(out, "café");
}

TEST_F(CodePage, BadSequencesAndShortBuffers) {
  root.write("/etc/tavik/info", "codepage=CP932\n");
  char out[64];
  ASSERT_NE(local2remote_UTF8(out, sizeof out, "ab\xff" "cd"), nullptr);
  EXPECT_STREQ(out, "ab?");  // the bad sequence becomes '?' and ends the text
  testing::internal::CaptureStdout();
  char small[4];
  EXPECT_EQ(remote2local_UTF8(small, sizeof small, "abcdef"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">remote2local_UTF8: dstsize(4) is too short\n");
  ASSERT_NE(remote2local_UTF8(small, sizeof small, "abc"), nullptr);
  EXPECT_STREQ(small, "abc");
}

TEST_F(CodePage, MissingKeyKeepsTheLastCodePage) {
  root.write("/etc/tavik/info", "codepage=ISO8859_1\n");
  char out[32];
  ASSERT_NE(remote2local_UTF8(out, sizeof out, "\xe9"), nullptr);
  root.write("/etc/tavik/info", "hostname=x\n");
  testing::internal::CaptureStdout();
  ASSERT_NE(remote2local_UTF8(out, sizeof out, "\xe9"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "codepage not found in info file.\n");
  EXPECT_STREQ(out, "é");  // still ISO8859-1
  root.write("/etc/tavik/info", "codepage=NO_SUCH_CHARSET\n");
  debug = 10;
  testing::internal::CaptureStdout();
  EXPECT_EQ(remote2local_UTF8(out, sizeof out, "x"), nullptr);
  debug = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">remote2local_UTF8: iconv_open() fail\n");
}

TEST(FirmInfo, ReadsFirmwareAndReleaseFiles) {
  kt::SimRoot root;
  root.appliance();
  auto use = root.use();
  root.write("/proc/kestrun/firmware",
             "PRODUCTNAME=KS-2100\nVERSION=1.34\nSUBVERSION=FLASH 0.08\nPRODUCTID=0x00007E21\nBUILDDATE=2026/11/02\n");
  root.write("/etc/homarra_release", "VERSION=0.0\nSUBVERSION=R1\nPRODUCTID=32338\nBUILDDATE=2026/11/03\n");
  const LibKestrunBin_FirmInfo* fi = Firminfo_GetFirmInfo();
  EXPECT_STREQ(fi->product_name, "KS-2100");
  EXPECT_EQ(fi->version_flag, 1);
  EXPECT_STREQ(fi->sub_version, "FLASH 0.08");
  EXPECT_EQ(fi->product_id, 0x7E21);
  EXPECT_STREQ(fi->build_date, "2026/11/02");
  EXPECT_EQ(fi->rel_version_flag, 0);  // 0.0: both numbers zero
  EXPECT_STREQ(fi->rel_sub_version, "R1");
  EXPECT_EQ(fi->rel_product_id, 32338);
  EXPECT_STREQ(fi->rel_build_date, "2026/11/03");

  root.remove("/etc/homarra_release");
  root.write("/etc/homarra_emergence", "VERSION=65536.0\nSUBVERSION=EMERG\n");
  fi = Firminfo_GetFirmInfo();
  EXPECT_EQ(fi->rel_version_flag, 0);  // only the low 16 bits count
  EXPECT_STREQ(fi->rel_sub_version, "EMERG");
  EXPECT_EQ(fi->rel_product_id, 0);
}

TEST(Dump, RowsOfEight) {
  const unsigned char data[9] = {0, 1, 2, 3, 4, 5, 6, 0xab, 0xff};
  char* text = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&text, &len);
  dumpf("title", mem, data, 9);
  dumpf(nullptr, mem, data, 8);
  dumpf("none", mem, data, 0);
  std::fclose(mem);
  char p[32];
  std::snprintf(p, sizeof p, "%p", static_cast<const void*>(data));
  std::string P(p);
  EXPECT_EQ(std::string(text),
            P + ": --<title>-- len=9\n000: 00 01 02 03 04 05 06 AB \n008: FF \n" +
            P + ": --<>-- len=8\n000: 00 01 02 03 04 05 06 AB \n\n" +
            P + ": --<none>-- len=0\n\n");
  std::free(text);
}

}  // namespace
