// Operational messages and debug output.
//
// Messages go to the system log with the program's identity, the pid option and
// facility daemon. A test selects another sink: in-process with log_set_sink(), or
// for a whole program with KESTRUN_LOG_FILE naming a file the lines are appended to.
#pragma once

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace kestrun {

void log_open(const char* ident);
// The same with another facility (a program whose lines belong to LOG_LOCAL0, say).
void log_open(const char* ident, int facility);
void log_msg(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_vmsg(int priority, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

using LogSink = void (*)(int priority, const char* line, void* ctx);
// Installs a sink for this process (null restores the default).
void log_set_sink(LogSink sink, void* ctx);

// The debug printer: silent unless a level above 0 is set.
void debug_set(int level, FILE* out);
int debug_level();
void debug_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrun
