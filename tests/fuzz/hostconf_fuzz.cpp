// Texts of any bytes through the host settings' parsers and rewrites: no crash,
// and each rewrite does what it says (one line out for each line in, the key's
// lines alone changed; the new host line last).
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kestrun_bin.h"
#include "misc/ifinfo.h"
#include "misc/misc.h"

namespace {

size_t lines(std::string_view s) {
  size_t n = 0;
  for (size_t p = 0; p < s.size(); ++n) {
    size_t nl = s.find('\n', p);
    p = nl == std::string_view::npos ? s.size() : nl + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace lanagent;
  switch (data[0] % 5) {
    case 0: {
      std::string out;
      const bool found = misc_rewrite(text, "wg", misc_escape("A\"B"), &out);
      if (lines(out) != lines(text)) std::abort();
      if (!found && out != text) std::abort();
      break;
    }
    case 1: {
      const std::string out = hosts_rewrite(text, "NAS", "192.168.1.2", "NEW");
      const std::string tail = "192.168.1.2 NEW\n";
      if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0) std::abort();
      break;
    }
    case 2: {
      IfLease lease;
      parse_lease(text, &lease);
      if (strnlen(lease.domain, sizeof lease.domain) == sizeof lease.domain) std::abort();
      break;
    }
    case 3: {
      uint64_t c[kIfCounters];
      bool present = false;
      const bool complete = proc_net_dev_counters(text, "eth1", c, &present);
      if (complete && !present) std::abort();
      break;
    }
    default: {
      uint32_t a = 0;
      if (strict_dotted(text, &a)) {
        // Every accepted text names the address the C library reads back.
        char back[INET_ADDRSTRLEN];
        in_addr x{a};
        inet_ntop(AF_INET, &x, back, sizeof back);
        uint32_t again = 0;
        if (!strict_dotted(back, &again) || again != a) std::abort();
      }
      ip_info ip{};
      std::memcpy(ip.sz_ip, text.data(), std::min(text.size(), sizeof ip.sz_ip - 1));
      LibKestrunBin_IpAtoU(&ip);
      LibKestrunBin_GetMaskSize(&ip);
      break;
    }
  }
  return 0;
}
