// DHCP server settings of any bytes: the file made from them must keep its
// shape: every value-carrying line one statement, braces balanced, no
// statement a value could add.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrun/base/log.h"
#include "system_services.h"

using namespace confsmith;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void quiet(int, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrun::log_set_sink(quiet, nullptr);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first NUL byte splits the input into the two files.
  const size_t cut = input.find('\0');
  const std::string_view settings = input.substr(0, cut);
  const std::string_view fixed = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const std::string conf = make_dhcpd_conf(&settings, &fixed);

  int depth = 0;
  size_t pos = 0;
  while (pos < conf.size()) {
    size_t end = conf.find('\n', pos);
    check(end != std::string::npos);
    const std::string_view line(conf.data() + pos, end - pos);
    pos = end + 1;
    for (char c : line) {
      if (c == '{') ++depth;
      if (c == '}') --depth;
    }
    check(depth == 0 || depth == 1);
    // At most one statement end on a line; a range, address or name holds none.
    const size_t semi = line.find(';');
    if (semi != std::string_view::npos) check(line.find(';', semi + 1) == std::string_view::npos && semi + 1 == line.size());
  }
  check(depth == 0);
  return 0;
}
