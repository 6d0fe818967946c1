// The backup task helper: reads a task file and prints its settings, or the two
// rsync location arguments of each source/destination pair, with the relative
// --link-dest directory of the previous generation when the task keeps
// generations by hard links.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/clock.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace kestrun::lib {
namespace {

constexpr int kVersionMajor = 0, kVersionMinor = 1;
constexpr char kTaskFile[] = "/etc/tavik/backup";
constexpr size_t kMaxBase = 1024;   // the longest task directory and generation name looked at
constexpr size_t kStampLen = 14;    // YYYYMMDDhhmmss
constexpr int kUnknown = -1;
constexpr int kOn = 1;

struct Coded {
  const char* text;
  int code;
};

constexpr Coded kStatusCodes[] = {{"ready", 3}, {"err", 1}, {"run", 2}, {"done", 4}};
constexpr Coded kTypeCodes[] = {{"day", 1}, {"week", 2}, {"now", 3}};
constexpr Coded kWeekCodes[] = {{"Sun", 1}, {"Mon", 2}, {"Tue", 3}, {"Wed", 4}, {"Thu", 5}, {"Fri", 6}, {"Sat", 7}};
constexpr Coded kOnOffCodes[] = {{"on", 1}, {"off", 2}};

struct TaskInfo {
  int status = kUnknown, type = kUnknown, week = kUnknown;
  int start_hour = kUnknown, start_minute = kUnknown;
  int overwrite = kUnknown, crypt = kUnknown, compress = kUnknown, trashbox = kUnknown, mirror = kUnknown,
      logfile = kUnknown, force = kUnknown, hardlink = kUnknown;
  std::string folder, name;
  int generation = kUnknown;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// All digits, held at INT_MAX when larger.
int number(std::string_view s) {
  long long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

template <size_t N>
int code_of(const Coded (&table)[N], std::string_view value) {
  for (const Coded& c : table)
    if (value == c.text) return c.code;
  return kUnknown;
}

template <size_t N>
const char* text_of(const Coded (&table)[N], int code) {
  for (const Coded& c : table)
    if (code == c.code) return c.text;
  return "Unknown";
}

void set_field(TaskInfo* t, std::string_view key, std::string_view value) {
  struct OnOff {
    const char* key;
    int TaskInfo::*field;
  };
  static constexpr OnOff kSwitches[] = {
      {"overwrite", &TaskInfo::overwrite}, {"crypt", &TaskInfo::crypt},     {"compress", &TaskInfo::compress},
      {"trashbox", &TaskInfo::trashbox},   {"mirror", &TaskInfo::mirror},   {"logfile", &TaskInfo::logfile},
      {"force", &TaskInfo::force},         {"hardlink", &TaskInfo::hardlink}};
  for (const OnOff& s : kSwitches) {
    if (key == s.key) {
      t->*s.field = code_of(kOnOffCodes, value);
      return;
    }
  }
  if (key == "status") {
    t->status = code_of(kStatusCodes, value);
  } else if (key == "type") {
    t->type = code_of(kTypeCodes, value);
  } else if (key == "week") {
    t->week = code_of(kWeekCodes, value);
  } else if (key == "start_time") {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view h = value.substr(0, colon), m = value.substr(colon + 1);
    if (!all_digits(h) || !all_digits(m)) return;
    t->start_hour = number(h);
    t->start_minute = number(m);
  } else if (key == "folder") {
    t->folder = value;
  } else if (key == "name") {
    t->name = value;
  } else if (key == "generation") {
    t->generation = all_digits(value) ? number(value) : kUnknown;
  }
}

// The task's name becomes a folder of the destination path: it must be one name.
bool task_name_ok(const std::string& name) { return name.find('/') == std::string::npos && name != "." && name != ".."; }

bool LibKestrunBin_LoadTaskInfo(const char* taskno, TaskInfo* t) {
  const char* fn = "LibKestrunBin_LoadTaskInfo";
  *t = TaskInfo{};
  if (taskno == nullptr || !all_digits(taskno)) {
    std::printf("%s : -1\n", fn);
    return false;
  }
  std::ifstream in(sys_path(kTaskFile + std::string(taskno)));
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view value = std::string_view(line).substr(eq + 1);
    value = value.substr(0, value.find('='));
    set_field(t, std::string_view(line).substr(0, eq), value);
  }
  if (!task_name_ok(t->name)) {
    std::printf("%s : -1\n", fn);
    return false;
  }
  return true;
}

void usage() {
  std::printf("Usage of backup helper - Version %d.%02d.\n\n", kVersionMajor, kVersionMinor);
  std::printf("%20s: Get the location of backup destination of specifed backup task\n", "GetDestination");
  std::printf("%20s  GetDestination taskno pareno\n", "");
  std::printf("%20s: Show task's information.\n", "Info");
  std::printf("%20s  Info taskno\n", "");
  std::printf("%20s: Show task's bakup pare information.\n", "Destinfo");
  std::printf("%20s  Destinfo taskno\n", "");
  std::printf("%20s: Display version of this code\n", "Version");
  std::printf("%20s: Show this message.\n", "help");
  std::printf("\n");
}

void print_info(const TaskInfo& t) {
  std::printf("status=%s\n", text_of(kStatusCodes, t.status));
  std::printf("type=%s\n", text_of(kTypeCodes, t.type));
  std::printf("start_time=%d:%02d\n", t.start_hour, t.start_minute);
  std::printf("week=%s\n", text_of(kWeekCodes, t.week));
  std::printf("overwrite=%s\n", text_of(kOnOffCodes, t.overwrite));
  std::printf("crypt=%s\n", text_of(kOnOffCodes, t.crypt));
  std::printf("compress=%s\n", text_of(kOnOffCodes, t.compress));
  std::printf("folder=%s\n", t.folder.c_str());
  std::printf("trashbox=%s\n", text_of(kOnOffCodes, t.trashbox));
  std::printf("mirror=%s\n", text_of(kOnOffCodes, t.mirror));
  std::printf("logfile=%s\n", text_of(kOnOffCodes, t.logfile));
  std::printf("force=%s\n", text_of(kOnOffCodes, t.force));
  std::printf("name=%s\n", t.name.c_str());
  std::printf("hardlink=%s\n", text_of(kOnOffCodes, t.hardlink));
  std::printf("keep_generation=%d\n", t.generation);
}

// ---- locations ------------------------------------------------------------------

std::string unit_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

struct Converted {
  std::string argument;
  std::string origin;  // host (or localhost) and the third path component
};

// One location as an rsync argument. Nothing for a location without two path
// components, or one whose host or path rsync would take for an option.
std::optional<Converted> convert_location(std::string_view location, const std::string& unit_host) {
  std::string_view host, path = location;
  if (const size_t at = location.find('@'); at != std::string_view::npos) {
    host = location.substr(0, at);
    path = location.substr(at + 1);
  }
  if ((!host.empty() && host.front() == '-') || path.empty() || path.front() == '-') return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() < 2) return std::nullopt;
  const std::string c2(parts[1]), c3(parts.size() > 2 ? parts[2] : std::string_view{});
  Converted c;
  if (!host.empty() && host != unit_host) {
    std::vector<char> encoded(c3.size() * 3 + 1, '\0');
    if (LibKestrunBin_URLEncode(encoded.data(), static_cast<int>(encoded.size()), c3.c_str()) == nullptr)
      return std::nullopt;
    c.argument = "rsync://" + std::string(host) + "/" + c2 + "_" + encoded.data() + "/";
    c.origin = std::string(host) + "/" + c3;
  } else {
    c.argument = std::string(path) + "/";
    c.origin = "localhost/" + c3;
  }
  return c;
}

// The non-empty fields of the folder list, split at "<>".
std::vector<std::string> folder_fields(const std::string& folder) {
  std::vector<std::string> fields;
  for (size_t at = 0; at <= folder.size();) {
    const size_t end = folder.find("<>", at);
    const std::string f = folder.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!f.empty()) fields.push_back(f);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return fields;
}

// Digit-only names compared as numbers of any length.
bool greater_number(const std::string& a, const std::string& b) {
  const size_t za = std::min(a.find_first_not_of('0'), a.size()), zb = std::min(b.find_first_not_of('0'), b.size());
  const std::string_view na = std::string_view(a).substr(za), nb = std::string_view(b).substr(zb);
  if (na.size() != nb.size()) return na.size() > nb.size();
  return na > nb;
}

std::string collapse_slashes(const std::string& p) {
  std::string out;
  for (char c : p)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  return out;
}

// `to` relative to the directory `from`.
std::string relative_path(const std::string& from, const std::string& to) {
  const std::string f = collapse_slashes(from), t = collapse_slashes(to);
  size_t common = 0;
  for (size_t i = 0; i < f.size() && i < t.size() && f[i] == t[i]; ++i)
    if (f[i] == '/') common = i + 1;
  std::string rel;
  for (size_t i = common; i < f.size(); ++i)
    if (f[i] == '/') rel += "../";
  return rel + t.substr(common);
}

// The previous generation of the new destination `dest` (a directory path that
// holds "/task-<name>/<time stamp>"), relative to it.
std::optional<std::string> LibKestrunBin_GetLastDestTarget(const std::string& dest, const std::string& name) {
  const char* fn = "LibKestrunBin_GetLastDestTarget";
  const std::string marker = "/task-" + name + "/";
  const size_t at = dest.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string base = dest.substr(0, at + marker.size());
  if (base.size() > kMaxBase || dest.size() < base.size() + kStampLen) return std::nullopt;
  const std::string tail = dest.substr(base.size() + kStampLen);
  DIR* dir = opendir(sys_path(base).c_str());
  if (dir == nullptr) return std::nullopt;
  std::string best;
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (!all_digits(entry)) continue;
    if (entry.size() > kMaxBase) {
      std::printf("%s : Warning! buffer is too short!\n", fn);
      continue;
    }
    if (best.empty() || greater_number(entry, best)) best = entry;
  }
  closedir(dir);
  if (best.empty()) return std::nullopt;
  return relative_path(dest, base + "/" + best + tail);
}

std::string time_stamp() {
  const time_t now = static_cast<time_t>(clock_now());
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Prints the arguments of pair `pair` (from 1); false when the task has no such pair.
bool print_pair(const TaskInfo& t, long pair, const std::string& stamp, const std::string& unit_host) {
  const std::vector<std::string> fields = folder_fields(t.folder);
  if (pair < 1 || static_cast<unsigned long>(pair) > fields.size() / 2) return false;
  const std::string& source = fields[static_cast<size_t>(2 * pair - 2)];
  const std::string& destination = fields[static_cast<size_t>(2 * pair - 1)];
  const auto src = convert_location(source, unit_host);
  const auto dst = convert_location(destination, unit_host);
  if (!src || !dst) return true;
  if (t.hardlink != kOn || dst->argument.rfind("rsync://", 0) == 0) {
    std::printf("%s %s\n", src->argument.c_str(), dst->argument.c_str());
    return true;
  }
  const std::string dest = dst->argument + "/task-" + t.name + "/" + stamp + "/" + src->origin + "/";
  if (const auto last = LibKestrunBin_GetLastDestTarget(dest, t.name))
    std::printf("%s %s --link-dest %s\n", src->argument.c_str(), dest.c_str(), last->c_str());
  else
    std::printf("%s %s\n", src->argument.c_str(), dest.c_str());
  return true;
}

long pair_number(const char* text) {
  if (!all_digits(text)) return 0;
  return number(text);
}

}  // namespace
}  // namespace kestrun::lib

extern "C" int LibKestrunBin_BackupHelperEntry(int argc, char** argv) {
  using namespace kestrun::lib;
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    usage();
    return -1;
  }
  const std::string_view word = argv[1];
  TaskInfo task;
  if (word == "GetDestination" && argc == 4) {
    if (!LibKestrunBin_LoadTaskInfo(argv[2], &task)) usage();
    else print_pair(task, pair_number(argv[3]), time_stamp(), unit_host_name());
  } else if ((word == "Info" || word == "Destinfo") && argc >= 3) {
    if (!LibKestrunBin_LoadTaskInfo(argv[2], &task)) {
      usage();
    } else if (word == "Info") {
      print_info(task);
    } else {
      const std::string stamp = time_stamp(), host = unit_host_name();
      for (long p = 1; print_pair(task, p, stamp, host); ++p) {
      }
    }
  } else if (word == "-v" || word == "--version" || word == "Version") {
    std::printf("%d.%02d\n", kVersionMajor, kVersionMinor);
  } else {
    usage();
  }
  std::fflush(stdout);
  return 0;
}
