// The model feature file /etc/nas_feature (written by showfeat from the flash
// feature store), the queries on it, its one writer, and the library's debug level.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"

namespace kestrun::lib {

bool feature_value(const char* keyword, char* dst, int size) {
  if (keyword == nullptr) return false;
  return get_StringbyKey(sys_path(NAS_FEATURE_FILE).c_str(), keyword, dst, size) != nullptr;
}

namespace {

constexpr const char* kPutfeat = "/usr/local/bin/putfeat";
constexpr const char* kShowfeat = "/usr/local/bin/showfeat";
constexpr const char* kNvram = "/usr/local/sbin/nvram";
constexpr const char* kSetter = "LibKestrunBin_SetConfValInString";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of the text, held at INT_MAX when larger.
int leading_number(const char* s) {
  long long v = 0;
  for (; is_digit(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

// A tool is there when its path exists (whether it may be run shows when it runs).
bool tool_present(const char* abs) {
  struct stat st {};
  return stat(sys_path(abs).c_str(), &st) == 0;
}

// The keyword reaches putfeat inside "keyword=value" and nvram as an argument of
// its own: it may hold no '=', blank or control character (which would move the
// split or add a line) and may not begin with '-' (which would make it an option).
bool feature_keyword_ok(std::string_view k) {
  if (k.empty() || k.front() == '-' || !key_ok(k)) return false;
  for (char c : k)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// Runs a tool; true when it exited with 0. Our own pending output goes first.
bool run_ok(const RunSpec& spec) {
  std::fflush(stdout);
  return exit_code(run_tool(spec)) == 0;
}

// putfeat changes the store; showfeat's whole listing then replaces the feature
// file, and only a complete listing does (a failed showfeat keeps the old file).
int set_through_store(const std::string& word) {
  RunSpec put;
  put.argv = {kPutfeat, word};
  if (!run_ok(put)) {
    std::printf("%s : putfeat failed!\n", kSetter);
    return -1;
  }
  if (!tool_present(kShowfeat)) {
    std::printf("This system looks like don't support showfeat command.\n");
    std::printf("Warn! : putfeat command was found, but showfeat command is not found!\n");
    std::printf("        maybe need to restart to reflect this change!\n");
    return 0;
  }
  std::string listing;
  RunSpec show;
  show.argv = {kShowfeat};
  show.output = &listing;
  if (!run_ok(show)) {
    std::printf("%s : showfeat failed, %s left as it was!\n", kSetter, NAS_FEATURE_FILE);
    return -1;
  }
  if (int r = replace_file(sys_path(NAS_FEATURE_FILE), listing, 0644); r != 0) {
    std::printf("%s : %s: %s\n", kSetter, NAS_FEATURE_FILE, std::strerror(-r));
    return -1;
  }
  return 0;
}

// nvram keeps the value; the feature file only gets a line appended, which readers
// see after a restart regenerates the file (they take the first line of a key).
int set_through_nvram(const char* keyword, const char* value) {
  RunSpec nvram;
  nvram.argv = {kNvram, "-c", "set", keyword, value};
  if (!run_ok(nvram)) {
    std::printf("%s : nvram failed!\n", kSetter);
    return -1;
  }
  const std::string path = sys_path(NAS_FEATURE_FILE);
  std::string text;
  if (!read_file(path, &text)) {
    if (errno != ENOENT) {
      std::printf("%s : %s: %s\n", kSetter, NAS_FEATURE_FILE, std::strerror(errno));
      return -1;
    }
    text.clear();
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(keyword).append("=").append(value).append("\n");
  if (int r = replace_file(path, text, 0644); r != 0) {
    std::printf("%s : %s: %s\n", kSetter, NAS_FEATURE_FILE, std::strerror(-r));
    return -1;
  }
  std::printf("Warn! : Easily reflected to nas_feature.\n");
  std::printf("        You need to check by restart process to reflect this change!\n");
  return 0;
}

}  // namespace
}  // namespace kestrun::lib

using kestrun::lib::feature_value;

extern "C" {

int LibKestrunBin_GetConfValInStringByKey(char* dst, int size, const char* keyword) {
  return feature_value(keyword, dst, size) ? 0 : -1;
}

int LibKestrunBin_GetConfOnOffValInIntByKey(const char* keyword) {
  char value[512] = {};
  feature_value(keyword, value, sizeof value);
  if (std::strncmp(value, "on", 2) == 0) return 1;  // so "one" is on as well
  if (std::strncmp(value, "off", 3) == 0) return 0;
  if (kestrun::lib::is_digit(value[0])) return kestrun::lib::leading_number(value);
  return -1;
}

int LibKestrunBin_GetMaxDiskNum(void) { return LibKestrunBin_GetConfOnOffValInIntByKey("MAX_DISK_NUM"); }
int LibKestrunBin_GetMaxUsbdiskNum(void) { return LibKestrunBin_GetConfOnOffValInIntByKey("MAX_USBDISK_NUM"); }
int LibKestrunBin_GetMaxArrayNum(void) { return LibKestrunBin_GetConfOnOffValInIntByKey("MAX_ARRAY_NUM"); }
int LibKestrunBin_IsSupportRaid(void) { return LibKestrunBin_GetConfOnOffValInIntByKey("SUPPORT_RAID"); }
int LibKestrunBin_IsSupportDhcps(void) { return LibKestrunBin_GetConfOnOffValInIntByKey("SUPPORT_DHCPS"); }
int LibKestrunBin_IsSupportPrinterServer(void) {
  return LibKestrunBin_GetConfOnOffValInIntByKey("SUPPORT_PRINTER_SERVER");
}
int LibKestrunBin_IsSupportSlidePowerSwitch(void) {
  return LibKestrunBin_GetConfOnOffValInIntByKey("SUPPORT_SLIDE_POWER_SWITCH");
}
int LibKestrunBin_IsSupport2StepInspection(void) {
  return LibKestrunBin_GetConfOnOffValInIntByKey("SUPPORT_2STEP_INSPECTION");
}

int LibKestrunBin_GetConfValByKey(const char* keyword) {
  const int n = LibKestrunBin_GetConfOnOffValInIntByKey(keyword);
  if (n != -1) {
    if (from_cmdline != 0) std::printf("%d\n", n);
    if (debug > 9) std::printf("%d\n", n);
    return n;
  }
  char value[512] = {};
  if (feature_value(keyword, value, sizeof value)) {
    if (from_cmdline != 0) std::printf("%s\n", value);
    if (debug > 9) std::printf("%s\n", value);
    return 0;
  }
  std::printf("wrong feature name\n");
  return -1;
}

int LibKestrunBin_IsHomarra(void) {
  char value[512] = {};
  if (!feature_value("SERIES_NAME", value, sizeof value)) return 1;
  return std::strncmp(value, "\"Homarra\"", 9) == 0 ? 1 : 0;
}

int LibKestrunBin_IsRackarra(void) {
  char value[512] = {};
  if (!feature_value("SERIES_NAME", value, sizeof value)) return 0;
  return std::strncmp(value, "\"Rackarra\"", 10) == 0 ? 1 : 0;
}

char* LibKestrunBin_GetSeriesName(char* dst, int size) {
  // A 32-byte read: the opening quote and at most 30 characters of the name.
  char value[32] = {};
  if (dst == nullptr || size < 1 || !feature_value("SERIES_NAME", value, sizeof value)) return nullptr;
  const char* name = value;
  while (*name == '"') ++name;
  const size_t len = std::strcspn(name, "\"\n");
  if (len == 0 || len >= static_cast<size_t>(size)) return nullptr;
  std::memcpy(dst, name, len);
  dst[len] = '\0';
  return dst;
}

int LibKestrunBin_SetConfValInString(const char* keyword, const char* value) {
  using namespace kestrun::lib;
  // A line end in the value would add lines to the feature file (and end putfeat's
  // input line early); the keyword must stay one word.
  if (keyword == nullptr || value == nullptr || !feature_keyword_ok(keyword) || !value_ok(value)) {
    std::printf("%s : refused a keyword or value that cannot be stored!\n", kSetter);
    return -1;
  }
  if (tool_present(kPutfeat)) return set_through_store(std::string(keyword) + "=" + value);
  std::printf("This system looks like don't support putfeat command.\n");
  if (tool_present(kNvram)) return set_through_nvram(keyword, value);
  std::printf("This system looks like don't support nvram command.\n");
  std::printf("%s : set feature failed!\n", kSetter);
  return -1;
}

void LibKestrunBin_DebugLevelInit(void) {
  const std::string conf = kestrun::sys_path(LIBKESTRUN_BIN_CONF);
  char value[128] = {};
  if (!IsFileExist(conf.c_str()) || get_StringbyKey(conf.c_str(), "debug", value, sizeof value) == nullptr) return;
  const long long level = std::strtoll(value, nullptr, 10);
  debug = level > INT_MAX ? INT_MAX : level < INT_MIN ? INT_MIN : static_cast<int>(level);
  std::printf("debug=%d\n", debug);
}

}  // extern "C"
