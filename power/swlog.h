// The power daemon's message rule: each level has its own places (system log,
// standard output or error), errors are reported and never stop anything, and
// only the levels above error end the program.
#pragma once

#include <syslog.h>

#include <string>

namespace sleepwarden {

// Debug lines only when verbose; the system log only in daemon mode.
void log_configure(bool verbose, bool system_log);

// A test hook that receives every line (level, text) instead of the usual places;
// levels above error still end the program.
using LogHook = void (*)(int level, const std::string& text, void* ctx);
void log_set_hook(LogHook hook, void* ctx);

void log_line(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sleepwarden
