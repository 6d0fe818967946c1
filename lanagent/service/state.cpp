#include "service/state.h"

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"

namespace lanagent {

namespace {
ServiceState g_service;
}

ServiceState& service() { return g_service; }

uint32_t run_flags() { return g_service.run_flags; }

void set_run_flags(uint32_t flags) {
  g_service.run_flags = flags;
  apply_debug_output();
}

void apply_debug_output() {
  const ServiceState& s = g_service;
  FILE* out = (s.debug_file != nullptr && !(s.run_flags & kRunForeground)) ? s.debug_file : stdout;
  kestrun::debug_set((s.run_flags & kRunDebug) ? 1 : 0, out);
}

std::string pidfile_path(const std::string& ifname) {
  return kestrun::sys_path("/var/run/lanagent_server-" + ifname + ".pid");
}

}  // namespace lanagent
