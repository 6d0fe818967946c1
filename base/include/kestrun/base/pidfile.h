// Pid files of the daemons: the process ID in decimal and a line end.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrun {

// The process named in the pid file when it is alive, else 0 (missing, unreadable
// or stale file).
pid_t pidfile_owner(const std::string& path);

// Writes `pid` into the file, replacing what was there; never through a symlink.
bool pidfile_write(const std::string& path, pid_t pid);
// The same without the line end, for daemons whose pid file is the bare number.
bool pidfile_write_bare(const std::string& path, pid_t pid);

void pidfile_remove(const std::string& path);

}  // namespace kestrun
