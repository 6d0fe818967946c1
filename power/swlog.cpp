#include "swlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kestrun/base/log.h"

namespace sleepwarden {
namespace {

bool g_verbose = false;
bool g_system_log = false;
LogHook g_hook = nullptr;
void* g_hook_ctx = nullptr;

void to_system_log(int level, const char* text) {
  if (g_system_log) kestrun::log_msg(level, "%s", text);
}

}  // namespace

void log_configure(bool verbose, bool system_log) {
  g_verbose = verbose;
  g_system_log = system_log;
}

void log_set_hook(LogHook hook, void* ctx) {
  g_hook = hook;
  g_hook_ctx = ctx;
}

void log_line(int level, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (level == LOG_DEBUG && !g_verbose) return;
  if (g_hook != nullptr) {
    g_hook(level, text, g_hook_ctx);
    if (level <= LOG_CRIT) std::exit(1);
    return;
  }
  switch (level) {
    case LOG_EMERG:
    case LOG_ALERT:
    case LOG_CRIT:
      to_system_log(level, text);
      std::fprintf(stderr, "%s\n", text);
      std::exit(1);
    case LOG_ERR:
      std::printf("** CHANGE from LOG_ERR to LOG_INFO.\n%s\n", text);
      break;
    case LOG_WARNING:
      to_system_log(level, text);
      std::fprintf(stderr, "%s\n", text);
      break;
    case LOG_NOTICE:
    case LOG_DEBUG:
      to_system_log(level, text);
      std::printf("%s\n", text);
      break;
    default:
      std::printf("%s\n", text);
      break;
  }
  std::fflush(stdout);
}

}  // namespace sleepwarden
