// The guard against a second start of a daemon, with its messages (pid files:
// pidfile.h; faults: fatal.h).
#pragma once

#include <cstdio>
#include <string>

namespace kestrun {

// While the process named in `path` is alive, prints "pid(%d) is exist\n" and
// "<name> already running" on `out` and returns true; otherwise prints
// "pid(%d) is not exist\n" when the file held text and returns false.
bool refuse_second_start(const std::string& path, const char* name, FILE* out);

}  // namespace kestrun
