// Checks on values that the system services' generators write into files whose
// servers would read more into them than the settings meant.
#include <cctype>
#include <cstring>

#include "system_services.h"

namespace confsmith {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to 3 digits, at most `max`.
bool small_decimal(std::string_view part, unsigned max) {
  if (part.empty() || part.size() > 3) return false;
  unsigned v = 0;
  for (char c : part) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= max;
}

}  // namespace

bool is_dotted_quad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    if (!small_decimal(text.substr(0, dot), 255)) return false;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

bool is_prefix_length(std::string_view text) { return small_decimal(text, 32); }

bool is_hw_address(std::string_view text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool colon_place = i % 3 == 2;
    if (colon_place ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool is_dhcp_name(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && std::strchr("-_.", c) == nullptr) return false;
  }
  return true;
}

bool has_blank_or_control(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace confsmith
