// The feature store's keyword table, value codecs, checksums and area rules, in
// memory (these also run on the ARM target).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "area.h"
#include "codec.h"
#include "feature_io.h"
#include "harness.h"
#include "keywords.h"
#include "kestrun/base/bytes.h"
#include "store.h"

namespace {

using namespace kestrun::feat;

constexpr size_t kAreaLength = 4096;

// An environment area whose feature data is filled with `fill` and whose version
// word is `version_word`; `env_size_known` picks the 1024-byte feature area.
struct TestArea {
  TestArea(uint32_t version_word, bool env_size_known, uint8_t fill = 0) {
    const uint32_t f = env_size_known ? kFeatureAreaWithEnvSize : kFeatureAreaDefault;
    std::vector<uint8_t> bytes(kAreaLength, fill);
    std::memcpy(bytes.data() + 4, "bootdelay=3\0\0", 13);
    kestrun::store_be32(bytes.data() + kAreaLength - f + 4 + 4, version_word);
    feature_length = f;
    EXPECT_TRUE(area.load(bytes.data(), bytes.size(), f, env_size_known));
  }
  // The field of a keyword in the working copy.
  const uint8_t* field(const char* name) const {
    return area.data() + area.size() - feature_length + 4 + find_keyword(name)->offset;
  }
  uint8_t* field(const char* name) { return const_cast<uint8_t*>(std::as_const(*this).field(name)); }
  std::string shown(const char* name) const { return area.line(*find_keyword(name)); }

  EnvArea area;
  uint32_t feature_length = 0;
};

// ---- Keyword table -----------------------------------------------------------------

TEST(KeywordTable, NamesOffsetsAndVersions) {
  const auto table = keyword_table();
  std::set<std::string_view> names;
  int v1 = 0;
  for (const Keyword& k : table) {
    names.insert(k.name);
    if (k.min_version <= kVersion1) ++v1;
    EXPECT_LE(k.offset + k.size, kFeatureDataUsed) << k.name;
    if (k.size == 4) {
      EXPECT_EQ(k.offset % 4, 0) << k.name;
    }
  }
  EXPECT_EQ(names.size(), kKeywordCount);
  EXPECT_EQ(v1, 99);
  EXPECT_EQ(table[0].name, "PID");
  EXPECT_EQ(table[98].name, "SUPPORT_LCD");
  EXPECT_EQ(table[99].name, "PRODUCT_CAPACITY");
  EXPECT_EQ(table[99].min_version, kVersion2);
  EXPECT_EQ(find_keyword("SUPPORT_RAID")->offset, 78);
  EXPECT_EQ(find_keyword("DEVICE_USB4_LINK")->offset, 155);
  EXPECT_EQ(find_keyword("MOUNT_USB4")->offset, 168);
  EXPECT_EQ(find_keyword("SUPPORT_HIDDEN_RAID_MENU")->offset, 214);
  EXPECT_FALSE(find_keyword("reserve1")->settable());
  EXPECT_EQ(find_keyword("support_raid"), nullptr);  // names are case-sensitive
}

TEST(KeywordTable, ValueLists) {
  struct Case {
    const Enumeration* list;
    size_t size;
    std::vector<std::pair<size_t, std::string_view>> samples;
  };
  const Case cases[] = {
      {&kDeviceNames, 153, {{0, ""}, {1, "eth0"}, {4, "eth3"}, {5, "sda1"}, {14, "sda10"}, {44, "sdd10"},
                            {45, "md0"}, {54, "md9"}, {55, "md10"}, {63, "md90"}, {64, "md100"}, {72, "md108"},
                            {73, "disk1_1"}, {83, "disk2_1"}, {112, "disk4_10"}, {113, "usbdisk1_1"},
                            {152, "usbdisk4_10"}}},
      {&kMountPoints, 32, {{1, "/mnt"}, {2, "/mnt/disk1"}, {11, "/mnt/disk10"}, {12, "/mnt/array1"},
                           {31, "/mnt/usbdisk10"}}},
      {&kCodePages, 20, {{2, "CP932"}, {19, "ISO8859_15"}}},
      {&kLanguages, 10, {{2, "japanese"}, {9, "korean"}}},
      {&kFileSystemNames, 4, {{3, "ext2"}}},
      {&kStorageTypes, 3, {{2, "SSD"}}},
      {&kBodyColours, 3, {{1, "NORMAL"}}},
      {&kRegions, 5, {{4, "AP"}}},
      {&kWorkingModes, 3, {{0, "NAS"}}},
      {&kScsiLayouts, 4, {{3, "multi-lun"}}},
      {&kUsbLayouts, 5, {{2, "single-roothub+hub"}}},
      {&kWakeUpTypes, 2, {{1, "pseud"}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.list->entries.size(), c.size);
    for (const auto& [index, text] : c.samples) EXPECT_EQ(c.list->entries[index], text);
  }
  // Only the lists that begin with the empty entry are shifted in older stores.
  EXPECT_TRUE(kDeviceNames.version_shifted);
  EXPECT_FALSE(kRegions.version_shifted);
}

// ---- Value codecs ------------------------------------------------------------------

struct CodecCase {
  const char* keyword;
  uint32_t version;
  const char* value;
  std::vector<uint8_t> stored;  // the field afterwards (it starts as 0x05 bytes)
  const char* printed;          // the value showfeat prints
};

TEST(Codec, EveryTypeSetsAndPrints) {
  const std::string long_text(40, 'x');
  const std::vector<uint8_t> cut_text = [] {
    std::vector<uint8_t> v(31, 'x');
    v.push_back(0);
    return v;
  }();
  const std::vector<uint8_t> unchanged{5};
  const CodecCase cases[] = {
      {"PID", kVersion2, "0x7E51", {0x00, 0x00, 0x7E, 0x51}, "0x00007E51"},
      {"PID", kVersion2, "deadBEEF", {0xDE, 0xAD, 0xBE, 0xEF}, "0xDEADBEEF"},
      {"PID", kVersion2, "zz", {0, 0, 0, 0}, "0x00000000"},
      {"NAS_FEATURE_VERSION", kVersion2, "2.1.3", {2, 1, 3, 0}, "2.1.3"},
      {"NAS_FEATURE_VERSION", kVersion2, "258.7", {2, 7, 0, 0}, "2.7.0"},
      {"NAS_FEATURE_VERSION", kVersion2, "3.4.5.6", {3, 4, 5, 0}, "3.4.5"},
      {"SERIES_NAME", kVersion2, long_text.c_str(), cut_text, "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
      {"PRODUCT_CAPACITY", kVersion2, "2TB-and-more", {'2', 'T', 'B', '-', 'a', 'n', 'd', 0}, "\"2TB-and\""},
      {"PRODUCT_NAME", kVersion2, "", std::vector<uint8_t>(32, 0), "\"\""},
      {"SUPPORT_RAID", kVersion2, "on", {1}, "on"},
      {"SUPPORT_RAID", kVersion2, "off", {0}, "off"},
      {"SUPPORT_RAID", kVersion2, "", {0}, "off"},
      {"SUPPORT_RAID", kVersion2, "yes", unchanged, "on"},
      {"NASFEAT_VM_EXPIRE", kVersion2, "default", {0xFF, 0xFF, 0xFF, 0xFF}, "default"},
      {"NASFEAT_VM_EXPIRE", kVersion2, "", {0xFF, 0xFF, 0xFF, 0xFF}, "default"},
      {"NASFEAT_VM_WRITEBACK", kVersion2, "3000", {0xB8, 0x0B, 0, 0}, "3000"},
      {"NASFEAT_VM_WRITEBACK", kVersion2, "12s", {12, 0, 0, 0}, "12"},
      {"NASFEAT_VM_WRITEBACK", kVersion2, "none", {0, 0, 0, 0}, "0"},
      {"NASFEAT_VM_WRITEBACK", kVersion2, "-5", {0xFB, 0xFF, 0xFF, 0xFF}, "default"},
      {"MAX_DISK_NUM", kVersion2, "4", {4}, "4"},
      {"MAX_DISK_NUM", kVersion2, "260", {4}, "4"},
      {"MAX_DISK_NUM", kVersion2, "x", {0}, "0"},
      {"DEVICE_NETWORK_NUM", kVersion2, "2 ports", {2}, "2"},
      // Version-shifted lists: the index in a 2.0.0 store, the index - 1 in an older one.
      {"DEFAULT_LANG", kVersion2, "japanese", {2}, "japanese"},
      {"DEFAULT_LANG", kVersion1, "japanese", {1}, "japanese"},
      {"DEFAULT_LANG", kVersion2, "", {0}, ""},
      {"DEFAULT_LANG", kVersion1, "", unchanged, "spanish"},
      {"DEFAULT_LANG", kVersion2, "klingon", unchanged, "italian"},
      {"ROOTFS_FS", kVersion1, "ext2", {2}, "ext2"},
      {"USERLAND_FS", kVersion2, "xfs", {1}, "xfs"},
      {"DEV_BOOT", kVersion2, "usbdisk4_10", {152}, "usbdisk4_10"},
      {"DEV_SWAP1", kVersion1, "eth0", {0}, "eth0"},
      {"DEVICE_HDD1_REAL", kVersion1, "md100", {63}, "md100"},
      {"MOUNT_USB4", kVersion2, "/mnt/usbdisk10", {31}, "/mnt/usbdisk10"},
      {"MOUNT_GLOBAL", kVersion1, "/mnt", {0}, "/mnt"},
      {"DEFAULT_CODEPAGE", kVersion2, "ISO8859_15", {19}, "ISO8859_15"},
      {"STORAGE_TYPE", kVersion1, "SSD", {1}, "SSD"},
      {"BODY_COLOR", kVersion2, "WHITE", {2}, "WHITE"},
      {"DEVICE_RAID10_1_REAL", kVersion2, "md10", {55}, "md10"},
      // Plain lists store the index in every version.
      {"REGION_CODE", kVersion2, "AP", {4}, "AP"},
      {"REGION_CODE", kVersion2, "", {0}, ""},
      {"DEFAULT_WORKINGMODE", kVersion2, "complex", {2}, "complex"},
      {"DEFAULT_WORKINGMODE", kVersion2, "nas", unchanged, "NAS"},  // out of range prints entry 0
      {"INTERNAL_SCSI_TYPE", kVersion2, "multi-lun", {3}, "multi-lun"},
      {"USB_TREE_TYPE", kVersion2, "pinora-platform", {4}, "pinora-platform"},
      {"WOL_TYPE", kVersion2, "pseud", {1}, "pseud"},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + "=" + c.value);
    TestArea t(c.version, true);
    const Keyword& k = *find_keyword(c.keyword);
    std::memset(t.field(c.keyword), 5, k.size);
    ASSERT_EQ(t.area.set(c.keyword, c.value), EnvArea::SetResult::kSet);
    EXPECT_EQ(std::vector<uint8_t>(t.field(c.keyword), t.field(c.keyword) + k.size), c.stored);
    EXPECT_EQ(t.shown(c.keyword), std::string(c.keyword) + "=" + c.printed + "\n");
  }
}

TEST(Codec, AValueWithNoStorageClearsAText) {
  // putfeat's "KEY" without '=' gives a value that points nowhere.
  TestArea t(kVersion2, true);
  std::memset(t.field("PRODUCT_NAME"), 'z', 32);
  ASSERT_EQ(t.area.set("PRODUCT_NAME", std::string_view{}), EnvArea::SetResult::kSet);
  EXPECT_EQ(std::vector<uint8_t>(t.field("PRODUCT_NAME"), t.field("PRODUCT_NAME") + 32), std::vector<uint8_t>(32, 0));
}

TEST(Codec, BytesBeyondAListPrintItsFirstEntry) {
  TestArea old_store(kVersion1, false);
  *old_store.field("DEFAULT_LANG") = 0xFF;  // erased flash: index 256
  EXPECT_EQ(old_store.shown("DEFAULT_LANG"), "DEFAULT_LANG=\n");
  *old_store.field("DEFAULT_LANG") = 0;
  EXPECT_EQ(old_store.shown("DEFAULT_LANG"), "DEFAULT_LANG=english\n");
  TestArea new_store(kVersion2, true);
  *new_store.field("WOL_TYPE") = 7;
  EXPECT_EQ(new_store.shown("WOL_TYPE"), "WOL_TYPE=genuine\n");
  *new_store.field("DEV_BOOT") = 153;
  EXPECT_EQ(new_store.shown("DEV_BOOT"), "DEV_BOOT=\n");
  // A text that fills its field has no NUL: it ends with the field.
  std::memset(new_store.field("PRODUCT_CAPACITY"), 'A', 8);
  EXPECT_EQ(new_store.shown("PRODUCT_CAPACITY"), "PRODUCT_CAPACITY=\"AAAAAAAA\"\n");
}

TEST(Codec, VersionTexts) {
  EXPECT_EQ(parse_version("2"), kVersion2);
  EXPECT_EQ(parse_version("1.2.3"), make_version(1, 2, 3));
  EXPECT_EQ(parse_version(""), 0u);
  EXPECT_EQ(parse_version("1..4"), make_version(1, 0, 4));
  // Only the first 32 characters count.
  EXPECT_EQ(parse_version(std::string(31, '0') + "1.5"), make_version(1, 0, 0));
  EXPECT_EQ(effective_version(0, kVersion2), kVersion2);
  EXPECT_EQ(effective_version(0xFFFFFFFF, kVersion1), kVersion1);
  EXPECT_EQ(effective_version(make_version(1, 5, 0), kVersion2), make_version(1, 5, 0));
}

// ---- Store version -----------------------------------------------------------------

TEST(StoreVersion, UnsetVersionFollowsTheBoardDriver) {
  for (uint32_t unset : {0u, 0xFFFFFFFFu}) {
    TestArea with_size(unset, true);
    EXPECT_EQ(with_size.area.version(), kVersion2);
    EXPECT_EQ(with_size.area.supported_count(), 143);
    EXPECT_EQ(with_size.shown("NAS_FEATURE_VERSION"), "NAS_FEATURE_VERSION=2.0.0\n");
    TestArea without(unset, false);
    EXPECT_EQ(without.area.version(), kVersion1);
    EXPECT_EQ(without.area.supported_count(), 99);
  }
  TestArea set(make_version(1, 2, 3), true);
  EXPECT_EQ(set.shown("NAS_FEATURE_VERSION"), "NAS_FEATURE_VERSION=1.2.3\n");
}

TEST(StoreVersion, NewerKeywordsNeedTheirVersion) {
  TestArea t(kVersion1, false);
  EXPECT_EQ(t.area.set("PRODUCT_CAPACITY", "4TB"), EnvArea::SetResult::kUnsupported);
  EXPECT_EQ(t.area.set("SUPPORT_RAID", "on"), EnvArea::SetResult::kSet);
  // Raising the version admits the newer keywords for the rest of the run.
  EXPECT_EQ(t.area.set("NAS_FEATURE_VERSION", "2.0.0"), EnvArea::SetResult::kSet);
  EXPECT_EQ(t.area.set("PRODUCT_CAPACITY", "4TB"), EnvArea::SetResult::kSet);
  EXPECT_EQ(t.area.supported_count(), 143);
  // A store below 1.0.0 supports nothing, but its version can still be raised.
  TestArea ancient(make_version(0, 5, 0), true);
  EXPECT_EQ(ancient.area.supported_count(), 0);
  EXPECT_EQ(ancient.area.set("SUPPORT_RAID", "on"), EnvArea::SetResult::kUnsupported);
  EXPECT_EQ(ancient.area.set("NAS_FEATURE_VERSION", "1"), EnvArea::SetResult::kSet);
  EXPECT_EQ(ancient.area.set("SUPPORT_RAID", "on"), EnvArea::SetResult::kSet);
  EXPECT_EQ(t.area.set("reserve1", "1"), EnvArea::SetResult::kUnknown);
  EXPECT_EQ(t.area.set("NO_SUCH", "1"), EnvArea::SetResult::kUnknown);
}

// ---- Checksums ---------------------------------------------------------------------

TEST(Checksum, StandardCrc32) {
  const char* check = "123456789";
  EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(crc32_of(nullptr, 0), 0u);
}

TEST(Checksum, TestSealAndClear) {
  TestArea t(kVersion2, true);
  EXPECT_EQ(t.area.checksum_errors(), EnvArea::kEnvChecksumBad | EnvArea::kFeatureChecksumBad);
  t.area.seal();
  EXPECT_EQ(t.area.checksum_errors(), 0);
  EXPECT_EQ(kestrun::load_le32(t.area.data()), crc32_of(t.area.data() + 4, kAreaLength - 4));
  const uint8_t* block = t.area.data() + kAreaLength - 1024;
  EXPECT_EQ(kestrun::load_le32(block), crc32_of(block + 4, 1020));

  // A changed feature changes both checksums.
  t.area.set("SUPPORT_RAID", "on");
  EXPECT_EQ(t.area.checksum_errors(), EnvArea::kEnvChecksumBad | EnvArea::kFeatureChecksumBad);
  t.area.seal();
  const_cast<uint8_t*>(t.area.data())[100] ^= 1;  // the boot loader's part only
  EXPECT_EQ(t.area.checksum_errors(), EnvArea::kEnvChecksumBad);
  t.area.seal();

  t.area.clear_features();
  EXPECT_EQ(t.area.checksum_errors(), EnvArea::kFeatureChecksumBad);
  for (size_t i = kAreaLength - 1024; i < kAreaLength; ++i) ASSERT_EQ(t.area.data()[i], 0) << i;
}

// ---- Keyword lines in and out ------------------------------------------------------

// Runs fn with a stream that collects what is written to it.
template <typename Fn>
std::string captured(Fn fn) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  fn(f);
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

TEST(FeatureIo, ArgumentsStopAtTheFirstFailure) {
  TestArea t(kVersion1, false);
  const char* args[] = {"SUPPORT_RAID=on", "SERIES_NAME=a=b", "PRODUCT_CAPACITY=4TB", "SUPPORT_FAN=on"};
  std::string err = captured([&](FILE* e) { set_from_arguments(t.area, args, e); });
  EXPECT_EQ(err, "The key named \"PRODUCT_CAPACITY\" is not supported with version 0x01000000.\n");
  EXPECT_EQ(*t.field("SUPPORT_RAID"), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.field("SERIES_NAME")), "a");
  EXPECT_EQ(*t.field("SUPPORT_FAN"), 0);

  const char* unknown[] = {"BOGUS=1", "SUPPORT_FAN=on"};
  err = captured([&](FILE* e) { set_from_arguments(t.area, unknown, e); });
  EXPECT_EQ(err, "An Unknown key \"BOGUS\" was ignored.\n");
  EXPECT_EQ(*t.field("SUPPORT_FAN"), 0);
  // A keyword without '=' is set from the empty text.
  const char* bare[] = {"SUPPORT_RAID"};
  set_from_arguments(t.area, bare, stderr);
  EXPECT_EQ(*t.field("SUPPORT_RAID"), 0);
}

TEST(FeatureIo, StandardInputLines) {
  TestArea t(kVersion2, true, 0xFF);
  std::string input =
      "SERIES_NAME=\"Homarra Pro\"\n"
      "\n"
      "no equals sign\n"
      "SUPPORT_RAID=\n"         // no value: skipped
      "=on\n"                   // no keyword: skipped
      "BOGUS=1\n"               // reported, and the next lines still count
      "PRODUCT_NAME=\"KS-42\n"  // quotes go one by one
      "SUPPORT_FAN=on\r\n"
      "PRODUCT_CAPACITY=\"\"\n" +
      ("DEFAULT_LANG=german" + std::string(3000, 'x') + "\n") +  // the rest of a long line is dropped
      std::string("SUPPORT_DHCPS=off");                          // last line without its end
  FILE* in = fmemopen(input.data(), input.size(), "r");
  std::string err = captured([&](FILE* e) { set_from_stream(t.area, in, e); });
  std::fclose(in);
  EXPECT_EQ(err, "An Unknown key \"BOGUS\" was ignored.\n");
  EXPECT_EQ(t.shown("SERIES_NAME"), "SERIES_NAME=\"Homarra Pro\"\n");
  EXPECT_EQ(t.shown("PRODUCT_NAME"), "PRODUCT_NAME=\"KS-42\"\n");
  EXPECT_EQ(*t.field("SUPPORT_RAID"), 0xFF);
  EXPECT_EQ(*t.field("SUPPORT_FAN"), 1);
  EXPECT_EQ(t.shown("PRODUCT_CAPACITY"), "PRODUCT_CAPACITY=\"\"\n");
  EXPECT_EQ(*t.field("DEFAULT_LANG"), 0xFF);  // "germanxxx..." names no language
  EXPECT_EQ(*t.field("SUPPORT_DHCPS"), 0);

  // A line of exactly the buffer's text length still counts; one byte more is cut.
  TestArea u(kVersion2, true);
  for (size_t extra : {size_t{0}, size_t{1}}) {
    *u.field("SUPPORT_FAN") = 0;
    std::string line = "SERIES_NAME=" + std::string(kLineBuffer - 1 - 12 - 3, ' ') + "abc" +
                       std::string(extra, 'd') + "\nSUPPORT_FAN=on\n";
    FILE* f = fmemopen(line.data(), line.size(), "r");
    set_from_stream(u.area, f, stderr);
    std::fclose(f);
    EXPECT_EQ(*u.field("SUPPORT_FAN"), 1);
  }
}

TEST(FeatureIo, PrintingByNameAndByRange) {
  TestArea t(kVersion1, false);
  t.area.set("SERIES_NAME", "Homarra");
  std::string err;
  const char* names[] = {"SERIES_NAME", "reserve1", "PRODUCT_CAPACITY", "NOPE", "SUPPORT_RAID"};
  std::string out = captured([&](FILE* o) { err = captured([&](FILE* e) { print_keywords(t.area, names, o, e); }); });
  EXPECT_EQ(out, "SERIES_NAME=\"Homarra\"\nSUPPORT_RAID=off\n");
  EXPECT_EQ(err, "can not print reserve1: no such keyword\ncan not print NOPE: no such keyword\n");

  TestArea v2(kVersion2, true);
  struct Window {
    int64_t start, count;
    std::vector<std::string> first_keys;
    size_t lines;
  };
  const Window windows[] = {
      {0, 2147483647, {"PID", "NAS_FEATURE_VERSION", "SERIES_NAME"}, 142},
      {1, 2, {"NAS_FEATURE_VERSION"}, 1},  // reserve1 is counted, not printed
      {-1, 2, {"PID"}, 1},
      {142, 5, {"SUPPORT_SNMP"}, 1},
      {143, 5, {}, 0},
      {3, 0, {}, 0},
      {INT64_MIN, INT64_MAX, {}, 0},
      {-5, INT64_MAX, {"PID"}, 142},
  };
  for (const Window& w : windows) {
    std::string text = captured([&](FILE* o) { print_range(v2.area, w.start, w.count, o); });
    std::vector<std::string> keys;
    for (size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) keys.push_back(text.substr(pos, text.find('=', pos) - pos));
    EXPECT_EQ(keys.size(), w.lines) << w.start << "," << w.count;
    for (size_t i = 0; i < w.first_keys.size() && i < keys.size(); ++i) EXPECT_EQ(keys[i], w.first_keys[i]);
  }
  // An older store prints none of the newer keywords.
  std::string old = captured([&](FILE* o) { print_range(t.area, 99, 100, o); });
  EXPECT_EQ(old, "");
}

TEST(FeatureIo, ChecksumMessages) {
  EXPECT_EQ(captured([](FILE* e) { report_checksum_errors(3, e); }),
            "enviroment variable area: CRC error.\nnas_feature enviroment variable area: CRC error.\n");
  EXPECT_EQ(captured([](FILE* e) { report_checksum_errors(2, e); }), "nas_feature enviroment variable area: CRC error.\n");
}

// ---- Where the area lies -----------------------------------------------------------

TEST(Geometry, BoardDriverFilesAndDefaults) {
  kt::SimRoot root;
  auto use = root.use();
  Geometry g = find_geometry(0x10000);
  EXPECT_EQ(g.offset, 0x10000u - 4096);
  EXPECT_EQ(g.length, 4096u);
  EXPECT_EQ(g.feature_length, 512u);
  EXPECT_FALSE(g.env_size_known);

  root.write("/sys/class/kestrun/u-boot/env_offset", "0x20000\nignored\n");
  root.write("/sys/class/kestrun/u-boot/env_size", "2000\n");
  g = find_geometry(0x40000);
  EXPECT_EQ(g.offset, 0x20000u);
  EXPECT_EQ(g.length, 0x2000u);
  EXPECT_EQ(g.feature_length, 1024u);
  EXPECT_TRUE(g.env_size_known);

  EXPECT_EQ(default_store_path(), root.path("/boot/nas_feature"));
  root.write("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00040000 00010000 \"u-boot\"\n");
  EXPECT_EQ(default_store_path(), root.path("/dev/mtdblock0"));
}

TEST(Geometry, AreasThatDoNotFitAreRefused) {
  struct Case {
    Geometry g;
    uint64_t store_size;
    bool fits;
  };
  const Case cases[] = {
      {{0, 0x2000, 1024, true, true}, 0x2000, true},
      {{0xE000, 0x2000, 1024, true, true}, 0x10000, true},
      {{0xF000, 0x2000, 1024, true, true}, 0x10000, false},           // past the end
      {{UINT64_MAX, 0x2000, 1024, true, true}, 0x10000, false},       // no wrap-around
      {{0x1000, UINT64_MAX, 1024, true, true}, 0x10000, false},
      {{0, 1027, 1024, true, true}, 0x10000, false},                  // no room for the environment checksum
      {{0, 1028, 1024, true, true}, 0x10000, true},
      {{0, 0, 1024, true, true}, 0x10000, false},
      {{0, 4096, 512, false, false}, 4000, false},                    // smaller than the default area
      {{0, 4096, 512, false, false}, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.g.offset) + "+" + std::to_string(c.g.length) + " in " + std::to_string(c.store_size));
    EXPECT_EQ(geometry_problem(c.g, c.store_size).empty(), c.fits) << geometry_problem(c.g, c.store_size);
  }
}

}  // namespace
