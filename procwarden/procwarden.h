// procwarden: restarts the appliance's daemons when they die.
//
// A list file names, for each watched daemon, its pid file, the program file
// that must exist for a restart to make sense, a check interval and the shell
// command that starts it. The list is read again every round (ten seconds), so
// scripts can add and remove daemons at any time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace procwarden {

inline constexpr char kVersion[] = "1.01";
inline constexpr char kDefaultList[] = "/var/run/procwarden.list";
inline constexpr char kPidFile[] = "/var/run/procwarden.pid";
inline constexpr char kRunDir[] = "/var/run";
inline constexpr int kRoundSeconds = 10;
inline constexpr size_t kMaxWatched = 32;
inline constexpr size_t kMaxLine = 1023;
// How long a round waits for a start command before it goes on without it.
inline constexpr int kStartWaitMs = 10000;

struct WatchEntry {
  std::string pidfile;
  std::string program;
  int interval = 0;
  std::string command;  // passed to the shell as it stands; may be empty
};

// One line of the list (without its line end): nullopt for a comment or a line
// of fewer than three characters.
std::optional<WatchEntry> parse_watch_line(std::string_view line);

// Advances a line's round counter; true when the daemon is to be checked in
// this round (every round for an interval of 10 or less, every second round for
// 20, every third for 30).
bool check_due(int interval, int& counter);

// The list runs its lines as shell commands: it must be a regular file of root
// (or of whoever runs the watchdog) that no one else may write.
bool list_is_safe(const struct stat& st);

// Whether the process named in a pid file (an appliance path) is alive.
bool alive(const std::string& pidfile);

class Watchdog {
 public:
  explicit Watchdog(std::string list_path) : list_path_(std::move(list_path)) {}
  // One round; false when the list cannot be used (the watch then ends).
  bool round();
  // Rounds until the list cannot be used.
  void run();

 private:
  struct Starting {
    std::string pidfile;
    pid_t pid;
  };
  void check(const WatchEntry& e);
  void reap_starts();
  bool start_running(const std::string& pidfile) const;

  std::string list_path_;
  std::array<int, kMaxWatched> counters_{};
  std::vector<Starting> starting_;  // start commands that did not return in time
};

// The program (argv as main gets it).
int run(int argc, char** argv);

}  // namespace procwarden
