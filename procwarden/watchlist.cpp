// The watch list: its lines, its safety and the round counters.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "procwarden.h"

namespace procwarden {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";
constexpr size_t kIntervalDigits = 7;

// The next blank-separated field; the view moves behind it.
std::string_view next_field(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

}  // namespace

std::optional<WatchEntry> parse_watch_line(std::string_view line) {
  if (!line.empty() && line.front() == '#') return std::nullopt;
  if (line.size() < 3) return std::nullopt;
  WatchEntry e;
  e.pidfile = next_field(line);
  e.program = next_field(line);
  const std::string interval(next_field(line).substr(0, kIntervalDigits));
  e.interval = std::atoi(interval.c_str());
  const size_t start = line.find_first_not_of(kBlanks);
  if (start != std::string_view::npos) e.command = line.substr(start);
  return e;
}

bool check_due(int interval, int& counter) {
  counter += kRoundSeconds;
  if (interval == kRoundSeconds || counter >= interval) {
    counter = 0;
    return true;
  }
  return false;
}

bool list_is_safe(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0;
}

bool alive(const std::string& pidfile) {
  int fd = open(kestrun::sys_path(pidfile).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    kestrun::debug_print("** pidfile [%s] open fail.\n", pidfile.c_str());
    return false;
  }
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  const long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
  kestrun::debug_print("pid=%ld\n", pid);
  if (pid <= 0 || pid > 0x3fffffff) return false;
  kestrun::debug_print("testing pid=%ld\n", pid);
  // kill(pid, 0) only asks whether the process is there; EPERM means it is.
  const int ret = kill(static_cast<pid_t>(pid), 0);
  kestrun::debug_print("ret=%d\n", ret);
  return ret == 0 || errno == EPERM;
}

}  // namespace procwarden
