#include "ipsanity.h"

namespace ipsanity {
namespace {

constexpr int kUsageStatus = 255;

bool first_octet_in(uint32_t a, uint32_t lo, uint32_t hi) { return (a >> 24) >= lo && (a >> 24) <= hi; }

// Rules after the broadcast and network tests, first match wins.
struct ClassRule {
  bool (*matches)(uint32_t address);
  Verdict verdict;
};

const ClassRule kClassRules[] = {
    {[](uint32_t a) { return first_octet_in(a, 240, 255); }, {4, "IP address is Class E\n"}},
    {[](uint32_t a) { return first_octet_in(a, 224, 239); }, {3, "IP address is Class D\n"}},
    {[](uint32_t a) {
       return (a >> 24) == 0 || (a >> 24) == 127 || (a >> 8) == 0xC00000u /* 192.0.0 */ ||
              (a >> 8) == 0xDFFFFFu /* 223.255.255 */;
     },
     {5, "IP address is reserved!\n"}},
};

}  // namespace

std::optional<uint32_t> parse_dotted(std::string_view text) {
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t octet = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
      octet = octet * 10 + static_cast<uint32_t>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || octet > 255) return std::nullopt;
    text.remove_prefix(digits);
    value = (value << 8) | octet;
  }
  if (!text.empty()) return std::nullopt;
  return value;
}

Verdict check(uint32_t address, uint32_t mask) {
  const uint32_t host_bits = ~mask;
  if (address == 0xFFFFFFFFu || (address & host_bits) == host_bits) return {1, "IP address is broadcast address!\n"};
  if ((address & host_bits) == 0) return {2, "IP address is network address!\n"};
  for (const ClassRule& rule : kClassRules)
    if (rule.matches(address)) return rule.verdict;
  return {0, "IP address and sub netmask is correct\n"};
}

int run(int argc, const char* const* argv, FILE* err) {
  std::optional<uint32_t> address, mask;
  if (argc == 2) {
    address = parse_dotted(argv[0]);
    mask = parse_dotted(argv[1]);
  }
  if (!address || !mask) {
    std::fputs("Usage: ipsanity xxx.xxx.xxx.xxx xxx.xxx.xxx.xxx\n", err);
    return kUsageStatus;
  }
  Verdict v = check(*address, *mask);
  std::fputs(v.message, err);
  return v.status;
}

}  // namespace ipsanity
