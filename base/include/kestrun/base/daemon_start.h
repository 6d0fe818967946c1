// Start-up pieces the daemons share: the guard against a second start with its
// messages, a pid file written bare, and the handler for fatal faults.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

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

// The start guard: while the process named in `path` is alive, prints
// "pid(%d) is exist\n" and "<name> already running" on `out` and returns true;
// otherwise prints "pid(%d) is not exist\n" when the file held text and returns false.
bool refuse_second_start(const std::string& path, const char* name, FILE* out);

// Writes the process ID in decimal without a line end; never through a symlink.
bool pidfile_write_bare(const std::string& path, pid_t pid);

// Handlers for ILL and SEGV. A fault cannot go back to the loop, so this handler
// acts itself: it logs "Illigal exit.: sig=%d\n" at emergency level, removes the
// files named (host paths, resolved beforehand) and ends the process with status 0,
// as a clean stop does.
void fault_exit_install(const std::vector<std::string>& remove_on_fault);

}  // namespace kestrun
