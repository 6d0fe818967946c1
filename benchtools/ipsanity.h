// ipsanity: is an IPv4 address usable as a host address under a netmask?
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace ipsanity {

// Four decimal numbers from 0 to 255 joined by dots, nothing else; as the number
// a * 2^24 + b * 2^16 + c * 2^8 + d.
std::optional<uint32_t> parse_dotted(std::string_view text);

struct Verdict {
  int status;           // the program's exit status
  const char* message;  // written on standard error
};

// The checks in their order: broadcast, network, class E, class D, reserved.
Verdict check(uint32_t address, uint32_t mask);

// The whole program: arguments without the program name. Writes on `err`.
int run(int argc, const char* const* argv, FILE* err);

}  // namespace ipsanity
