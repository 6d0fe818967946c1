// logsized: keeps the log directory within size.
//
// Logs that the rotation configuration names ("watched") are only deleted when
// they run away past 20 MiB. Every other file below /var/log is an unwatched log:
// remembered with the size it had when first seen, and rotated here (five
// compressed generations) once it grows past 2 MiB, or reaches 10 MiB without
// having grown. Compressed generations are treated like watched logs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Debug level (-d; the system library's own, shared with it) and whether
// messages also go to standard output (-n).
extern "C" int debug;
extern "C" int debug_out_to_stdout;

namespace logsized {

inline constexpr char kName[] = "logsized";
inline constexpr char kVersion[] = "3.00";
inline constexpr char kLogDir[] = "/var/log";
inline constexpr char kRotateConfDir[] = "/etc/logrotate.d";
inline constexpr char kPidFile[] = "/var/tun/logsized.pid";
inline constexpr char kDumpFile[] = "/tmp/unwatched_log.list";
inline constexpr unsigned kScanSeconds = 60;

inline constexpr uint64_t kWatchedLimit = 20971520;      // 20 MiB: deleted
inline constexpr uint64_t kGrownLimit = 2097152;         // 2 MiB: rotated once grown
inline constexpr uint64_t kUngrownLimit = 10485760;      // 10 MiB: rotated anyway
inline constexpr int kGenerations = 5;

enum FilterOperation { kIgnore = 1 };

struct FilterRule {
  std::string pattern;
  std::string explanation;
  int operation;
};

struct UnwatchedLog {
  std::string path;
  uint64_t first_size = 0;
  uint64_t present_size = 0;
  uint32_t announced = 0;
  uint32_t rotated = 0;
};

// The three lists, newest element first (searches run newest to oldest).
struct Lists {
  std::deque<std::string> watched;
  std::deque<FilterRule> filter;
  std::deque<UnwatchedLog> unwatched;
};

// Message levels: a message is written when `debug` is at least its level.
enum Level {
  kError = 0,
  kProgress = 1,
  kDetail = 2,
  kTrace = 3,
  kFound = 11,    // a new unwatched log
  kRoutine = 12,  // what every scan says about every known file
};

// "%03d : " with the level, then the text: system log at info level, and
// standard output with -n.
void say(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A plain line (no level) at the given priority, likewise.
void announce(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The paths one line of a rotation file adds: every blank-separated token up to
// and including the last one that still has "/var/log" at or after it.
std::vector<std::string> watched_tokens(std::string_view line);

// Builds the watched list from the files of /etc/logrotate.d; false when the
// directory or one of its files cannot be read.
bool LogSizedSub_SetupLogWatched(Lists& lists);
// The built-in filter: compressed generations are left to the watched-log check.
bool LogSizedSub_SetupFilter(Lists& lists);

// Deletes a watched log of 20 MiB or more.
void CheckSizeWatchedLog(const std::string& path);
// One scan of a folder and its subfolders (appliance paths, "/var/log").
void CheckSizeUnwatchedLog(Lists& lists, const std::string& dir);
// Shifts the compressed generations, copies the log to "<path>.1", empties it
// and compresses the copy. False when the copy or the emptying failed.
bool rotate_log(const std::string& path);

// The text of /tmp/unwatched_log.list; write_dump() replaces the file with it.
std::string dump_text(const Lists& lists);
bool write_dump(const Lists& lists);

// Tells the system log daemon to reopen its files.
void reopen_syslog();

// The program: options "ond:".
int run(int argc, char** argv);

}  // namespace logsized
