// Platform, kernel version and conversion utilities.
#include <iconv.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "internal.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

using kestrun::sys_path;

extern "C" const struct platform_num2str_t platform_num2str[] = {
    {KESTRUN_PLATFORM_PINORA, "pinora"},
    {KESTRUN_PLATFORM_CEDRIX, "cedrix"},
    {KESTRUN_PLATFORM_OSTREL, "cedrix"},  // the 12-bay ostrel presents itself as a cedrix
    {KESTRUN_PLATFORM_VELTRA, "veltra"},
    {KESTRUN_PLATFORM_NONE, nullptr},
};

namespace {

constexpr char kInfoFile[] = "/etc/tavik/info";

void copy_cut(char* dst, const char* src, size_t size) {
  size_t len = strnlen(src, size - 1);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// Reads a key of a settings file into a fixed field (left empty when missing).
void read_field(const std::string& path, const char* key, char* field, int size) {
  get_StringbyKey(path.c_str(), key, field, size);
}

bool read_long_key(const std::string& path, const char* key, long* out) {
  char v[64] = {};
  if (get_StringbyKey(path.c_str(), key, v, sizeof v) == nullptr) return false;
  *out = std::strtol(v, nullptr, 0);
  return true;
}

int version_flag(const std::string& path) {
  char v[64] = {};
  unsigned major = 0, minor = 0;
  if (get_StringbyKey(path.c_str(), "VERSION", v, sizeof v) == nullptr) return 0;
  if (std::sscanf(v, "%u.%u", &major, &minor) != 2) return 0;
  return ((major & 0xffffU) != 0 || (minor & 0xffffU) != 0) ? 1 : 0;
}

// The PC side's code page: `codepage` of the info file with its first '_' made '-'.
// Kept between calls, so a missing key leaves the last one (CP932 at first).
char g_codepage[32] = "CP932";

const char* codepage() {
  char v[32] = {};
  if (get_StringbyKey(sys_path(kInfoFile).c_str(), "codepage", v, sizeof v) != nullptr) {
    if (char* u = std::strchr(v, '_')) *u = '-';
    copy_cut(g_codepage, v, sizeof g_codepage);
  } else {
    std::printf("codepage not found in info file.\n");
  }
  return g_codepage;
}

char* convert(const char* name, const char* to, const char* from, char* dst, int size, const char* text) {
  if (dst == nullptr || text == nullptr || size < 1) return nullptr;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (debug > 9) std::printf(">%s: iconv_open() fail\n", name);
    return nullptr;
  }
  char* in = const_cast<char*>(text);
  size_t in_left = std::strlen(text);
  char* out = dst;
  size_t out_left = static_cast<size_t>(size) - 1;  // room for the NUL
  bool too_short = false;
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      too_short = true;
    } else if (errno == EILSEQ || errno == EINVAL) {
      // The first sequence that cannot be converted becomes '?' and ends the text.
      if (out_left == 0) too_short = true;
      else *out++ = '?', --out_left;
    }
    break;
  }
  if (!too_short && iconv(cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1) && errno == E2BIG)
    too_short = true;
  iconv_close(cd);
  if (too_short) {
    std::printf(">%s: dstsize(%d) is too short\n", name, size);
    return nullptr;
  }
  *out = '\0';
  return dst;
}

bool read_first_line(const std::string& path, char* buf, int size) {
  FILE* fp = std::fopen(path.c_str(), "re");
  if (fp == nullptr) return false;
  bool ok = std::fgets(buf, size, fp) != nullptr;
  std::fclose(fp);
  return ok;
}

int compare_os(const char* version) {
  LibKestrunBin_OsVer running{}, other{};
  if (LibKestrunBin_GetOsVer(&running) != 0 || LibKestrunBin_GetOsVerFromString(&other, version) != 0) return -2;
  if (running.high != other.high) return running.high > other.high ? 1 : -1;
  if (running.low != other.low) return running.low > other.low ? 1 : -1;
  return 0;
}

LibKestrunBin_FirmInfo g_firminfo;

}  // namespace

extern "C" {

int LibKestrunBin_IsPinoraPlatform(void) {
  struct stat st {};
  return stat(sys_path("/sys/class/pinora").c_str(), &st) == 0 ? 1 : 0;
}

int LibKestrunbin_HasSomeExtentionChip(const char* pci_id) {
  if (pci_id == nullptr) return 0;
  FILE* fp = std::fopen(sys_path("/proc/bus/pci/devices").c_str(), "re");
  if (fp == nullptr) return 0;
  char line[1024];
  int found = 0;
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    if (std::strstr(line, pci_id) != nullptr) {
      found = 1;
      break;
    }
  }
  std::fclose(fp);
  return found;
}

int LibKestrunbin_Has7042ExtentionChip(void) { return LibKestrunbin_HasSomeExtentionChip("11ab7042"); }

int LibKestrunBin_IsCedrixPlatform12Bay(void) {
  auto has = LibKestrunbin_HasSomeExtentionChip;
  return ((has("1b4b9480") && has("1b4b9125")) || (has("1b4b9485") && has("1b4b9125")) ||
          (has("1b4b9485") && has("1b4b9120")))
             ? 1
             : 0;
}

int LibKestrunBin_IsOstrelPlatform12Bay(void) { return LibKestrunbin_HasSomeExtentionChip("11ab6440"); }

int LibKestrunBin_IsVeltra(void) {
  char v[512] = {};
  if (LibKestrunBin_GetConfValInStringByKey(v, sizeof v, "PRODUCT_SERIES") != 0) return 0;
  return std::strncmp(v, "\"HM7K\"", 6) == 0 ? 1 : 0;
}

int LibKestrunBin_GetPlatform(void) {
  if (LibKestrunBin_IsPinoraPlatform()) return KESTRUN_PLATFORM_PINORA;
  if (LibKestrunBin_IsCedrixPlatform12Bay()) return KESTRUN_PLATFORM_CEDRIX;
  if (LibKestrunBin_IsOstrelPlatform12Bay()) return KESTRUN_PLATFORM_OSTREL;
  if (LibKestrunBin_IsVeltra()) return KESTRUN_PLATFORM_VELTRA;
  return KESTRUN_PLATFORM_NONE;
}

char* LibKestrunBin_GetPlatformStr(char* dst, int size) {
  if (dst == nullptr || size < 1) return nullptr;
  const int code = LibKestrunBin_GetPlatform();
  for (const platform_num2str_t* p = platform_num2str; p->str != nullptr; ++p) {
    if (p->num != code) continue;
    copy_cut(dst, p->str, static_cast<size_t>(size));
    if (from_cmdline == 1) std::printf("%s\n", dst);
    return dst;
  }
  return nullptr;
}

int LibKestrunBin_GetOsVerFromString(LibKestrunBin_OsVer* ver, const char* text) {
  if (ver == nullptr || text == nullptr) return -1;
  std::memset(ver, 0, sizeof *ver);
  if (std::strlen(text) >= 256) return -1;
  char copy[256];
  std::strcpy(copy, text);
  copy[std::strcspn(copy, "\r\n")] = '\0';
  if (char* dash = std::strchr(copy, '-')) {
    *dash = '\0';
    copy_cut(ver->suffix, dash + 1, sizeof ver->suffix);
  }
  if (copy[0] == '\0') return -1;
  uint32_t parts[4] = {};
  const char* p = copy;
  for (int i = 0; i < 4; ++i) {
    parts[i] = static_cast<uint32_t>(std::strtoul(p, nullptr, 10)) & 0xffffU;
    p = std::strchr(p, '.');
    if (p == nullptr) break;  // missing parts stay 0
    ++p;
  }
  ver->high = (parts[0] << 16) | parts[1];
  ver->low = (parts[2] << 16) | parts[3];
  return 0;
}

int LibKestrunBin_GetOsVer(LibKestrunBin_OsVer* ver) {
  char line[128] = {};
  if (!read_first_line(sys_path("/proc/sys/kernel/osrelease"), line, sizeof line)) return -1;
  return LibKestrunBin_GetOsVerFromString(ver, line);
}

void LibKestrunBin_PrintOsVer(const LibKestrunBin_OsVer* ver) {
  if (ver == nullptr) return;
  std::printf("%d.%d.%d.%d", static_cast<int>((ver->high >> 16) & 0xffff), static_cast<int>(ver->high & 0xffff),
              static_cast<int>((ver->low >> 16) & 0xffff), static_cast<int>(ver->low & 0xffff));
  if (ver->suffix[0] != '\0') std::printf("-%s", ver->suffix);
  std::printf("\n");
}

int LibKestrunBin_IsOsNewerThan(const char* version) { return compare_os(version) == 1 ? 1 : 0; }

int LibKestrunBin_IsOsNewerEqual(const char* version) {
  int c = compare_os(version);
  return (c == 1 || c == 0) ? 1 : 0;
}

void LibKestrunBin_Sync(void) { sync(); }

char* LibKestrunBin_GetUsernameByUID(char* dst, int size, uid_t uid) {
  if (dst == nullptr || size < 1) return nullptr;
  dst[0] = '\0';
  long recommended = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(recommended > 0 ? static_cast<size_t>(recommended) : 16384);
  // The account database of this system (the sandbox's when one is set).
  FILE* fp = std::fopen(sys_path("/etc/passwd").c_str(), "re");
  if (fp == nullptr) return nullptr;
  struct passwd pw {};
  struct passwd* entry = nullptr;
  while (fgetpwent_r(fp, &pw, buf.data(), buf.size(), &entry) == 0) {
    if (entry->pw_uid != uid) continue;
    if (std::strlen(entry->pw_name) < static_cast<size_t>(size)) std::strcpy(dst, entry->pw_name);
    break;
  }
  std::fclose(fp);
  return dst[0] != '\0' ? dst : nullptr;
}

char* LibKestrunBin_URLEncode(char* dst, int size, const char* text) {
  if (dst == nullptr || text == nullptr || size < 1) return nullptr;
  std::memset(dst, 0, static_cast<size_t>(size));
  size_t pos = 0;
  const size_t cap = static_cast<size_t>(size);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (cap - pos - 1 < 4) return nullptr;
    const unsigned char c = *p;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      dst[pos++] = static_cast<char>(c);
    } else {
      std::snprintf(dst + pos, 4, "%%%02x", c);
      pos += 3;
    }
  }
  dst[pos] = '\0';
  return dst;
}

int LibKestrunBin_IsAllNumericStr(const char* text, int length) {
  if (length < 1) return 1;
  return (text != nullptr && text[0] >= '0' && text[0] <= '9') ? 1 : 0;
}

int LibKestrunBin_Tomorrow(void) {
  time_t t = static_cast<time_t>(kestrun::clock_now() + 86400);
  char buf[64];
  if (ctime_r(&t, buf) != nullptr) std::printf("%s", buf);
  return 0;
}

char* LibKestrunBin_DayAfter(char* dst, int size, int days) {
  if (dst == nullptr || size < 12) return nullptr;
  std::memset(dst, 0, static_cast<size_t>(size));
  const int64_t when = kestrun::clock_now() + static_cast<int64_t>(days) * 86400;
  const time_t t = static_cast<time_t>(when);
  struct tm tm {};
  if (static_cast<int64_t>(t) != when || localtime_r(&t, &tm) == nullptr) return nullptr;
  int n = std::snprintf(dst, static_cast<size_t>(size), "%d/%02d/%02d\n", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday);
  if (n < 0 || n >= size) {
    std::memset(dst, 0, static_cast<size_t>(size));
    return nullptr;
  }
  return dst;
}

int LibKestrunBin_PrintDayAfter(int days) {
  char buf[32];
  if (LibKestrunBin_DayAfter(buf, sizeof buf, days) == nullptr) {
    std::printf("%s : failed\n", "LibKestrunBin_PrintDayAfter");
    return -1;
  }
  std::printf("%s", buf);
  return 0;
}

char* remote2local_UTF8(char* dst, int size, const char* text) {
  const char* cp = codepage();
  return convert("remote2local_UTF8", "UTF-8", cp, dst, size, text);
}

char* local2remote_UTF8(char* dst, int size, const char* text) {
  const char* cp = codepage();
  return convert("local2remote_UTF8", cp, "UTF-8", dst, size, text);
}

LibKestrunBin_FirmInfo* Firminfo_GetFirmInfo(void) {
  LibKestrunBin_FirmInfo& fi = g_firminfo;
  std::memset(&fi, 0, sizeof fi);
  long id = 0;

  const std::string firmware = sys_path("/proc/kestrun/firmware");
  read_field(firmware, "PRODUCTNAME", fi.product_name, sizeof fi.product_name);
  fi.version_flag = version_flag(firmware);
  read_field(firmware, "SUBVERSION", fi.sub_version, sizeof fi.sub_version);
  if (read_long_key(firmware, "PRODUCTID", &id)) fi.product_id = static_cast<int32_t>(id);
  read_field(firmware, "BUILDDATE", fi.build_date, sizeof fi.build_date);

  std::string release = sys_path("/etc/homarra_release");
  if (!IsFileExist(release.c_str())) release = sys_path("/etc/homarra_emergence");
  fi.rel_version_flag = version_flag(release);
  read_field(release, "SUBVERSION", fi.rel_sub_version, sizeof fi.rel_sub_version);
  if (read_long_key(release, "PRODUCTID", &id)) fi.rel_product_id = static_cast<int32_t>(id);
  read_field(release, "BUILDDATE", fi.rel_build_date, sizeof fi.rel_build_date);
  return &fi;
}

void dumpf(const char* title, FILE* out, const void* data, int length) {
  if (out == nullptr) out = stdout;
  std::fprintf(out, "%p: --<%s>-- len=%d\n", data, title != nullptr ? title : "", length);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; bytes != nullptr && i < length; ++i) {
    if (i % 8 == 0) std::fprintf(out, "%03X: ", static_cast<unsigned>(i));
    std::fprintf(out, "%02X ", bytes[i]);
    if (i % 8 == 7) std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}

void dump(const char* title, const void* data, int length) { dumpf(title, stdout, data, length); }

}  // extern "C"
