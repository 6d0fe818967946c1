// Pid files of the daemons: the process ID in decimal.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrun {

// What a pid file holds: the number in it (0 when none), whether it held any
// text at all, and whether that process is alive (kill(pid, 0): a stopped process
// is left stopped).
struct PidFileProbe {
  pid_t pid = 0;
  bool had_text = false;
  bool alive = false;
};
PidFileProbe pidfile_probe(const std::string& path);

// The process named in the pid file when it is alive, else 0 (missing, unreadable
// or stale file).
pid_t pidfile_owner(const std::string& path);

// Writes `pid` into the file, replacing what was there, with a line end unless
// `line_end` is false. The file is written beside its place and renamed there, so
// a reader never sees it empty or half written, and a symlink there is replaced,
// never followed.
bool pidfile_write(const std::string& path, pid_t pid, bool line_end = true);

void pidfile_remove(const std::string& path);

}  // namespace kestrun
