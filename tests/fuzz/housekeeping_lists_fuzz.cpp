// Lines of the watchdog's list, of the log rotation configuration, and dotted
// addresses, of any bytes: no crash, and what comes out is what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipsanity.h"
#include "logsized.h"
#include "procwarden.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto e = procwarden::parse_watch_line(text)) {
    // Fields are pieces of the line, in order; the command has no blanks around it.
    if (text.find(e->pidfile) == std::string_view::npos) std::abort();
    if (!e->command.empty() && (e->command.front() == ' ' || e->command.front() == '\t')) std::abort();
    int counter = 0;
    for (int i = 0; i < 4; ++i) procwarden::check_due(e->interval, counter);
  }

  for (const std::string& token : logsized::watched_tokens(text)) {
    if (token.empty() || token.find_first_of(" \t") != std::string::npos) std::abort();
    if (text.find(token) == std::string_view::npos) std::abort();
  }

  if (auto v = ipsanity::parse_dotted(text)) {
    // Only the canonical-ish forms parse: four groups of digits.
    size_t dots = 0;
    for (char c : text) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') std::abort();
    }
    if (dots != 3) std::abort();
    ipsanity::check(*v, ~*v);
  }
  return 0;
}
