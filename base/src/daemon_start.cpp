#include "kestrun/base/daemon_start.h"

#include "kestrun/base/pidfile.h"

namespace kestrun {

bool refuse_second_start(const std::string& path, const char* name, FILE* out) {
  PidFileProbe p = pidfile_probe(path);
  if (p.alive) {
    std::fprintf(out, "pid(%d) is exist\n", static_cast<int>(p.pid));
    std::fprintf(out, "%s already running\n", name);
    std::fflush(out);
    return true;
  }
  if (p.had_text) std::fprintf(out, "pid(%d) is not exist\n", static_cast<int>(p.pid));
  std::fflush(out);
  return false;
}

}  // namespace kestrun
