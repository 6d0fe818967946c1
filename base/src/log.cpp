#include "kestrun/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrun {
namespace {

std::string g_ident = "kestrun";
LogSink g_sink = nullptr;
void* g_sink_ctx = nullptr;
bool g_syslog_open = false;
int g_facility = LOG_DAEMON;
int g_debug_level = 0;
FILE* g_debug_out = nullptr;

void file_sink(const char* path, int priority, const char* line) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Appended piece by piece: a chain of operator+ draws a false -Wrestrict
  // warning from g++ 12 at -O3.
  std::string rec = "<";
  rec.append(std::to_string(priority)).append("> ").append(g_ident).append("[");
  rec.append(std::to_string(getpid())).append("]: ").append(line);
  if (rec.empty() || rec.back() != '\n') rec += '\n';
  ssize_t ignored = write(fd, rec.data(), rec.size());
  (void)ignored;
  close(fd);
}

}  // namespace

void log_open(const char* ident) { log_open(ident, LOG_DAEMON); }

void log_open(const char* ident, int facility) {
  g_ident = ident;
  g_facility = facility;
  if (std::getenv("KESTRUN_LOG_FILE") == nullptr) {
    openlog(g_ident.c_str(), LOG_PID, g_facility);
    g_syslog_open = true;
  }
}

void log_set_sink(LogSink sink, void* ctx) {
  g_sink = sink;
  g_sink_ctx = ctx;
}

void log_vmsg(int priority, const char* fmt, va_list ap) {
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, ap);
  if (g_sink != nullptr) {
    g_sink(priority, line, g_sink_ctx);
    return;
  }
  if (const char* file = std::getenv("KESTRUN_LOG_FILE"); file != nullptr && *file != '\0') {
    file_sink(file, priority, line);
    return;
  }
  if (!g_syslog_open) {
    openlog(g_ident.c_str(), LOG_PID, g_facility);
    g_syslog_open = true;
  }
  syslog(priority, "%s", line);
}

void log_msg(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_vmsg(priority, fmt, ap);
  va_end(ap);
}

void debug_set(int level, FILE* out) {
  g_debug_level = level;
  g_debug_out = out;
}

int debug_level() { return g_debug_level; }

void debug_print(const char* fmt, ...) {
  if (g_debug_level <= 0) return;
  FILE* out = g_debug_out != nullptr ? g_debug_out : stdout;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  std::fflush(out);
}

}  // namespace kestrun
