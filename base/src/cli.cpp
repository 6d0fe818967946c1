#include "kestrun/base/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrun {

std::string printable(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

const char* program_name(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "kestrun";
  const char* slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

void complain_unknown_option(const char* prog, std::string_view word) {
  std::fprintf(stderr, "%s: unknown option '%s'\n", prog, printable(word).c_str());
}

void complain_unknown_option(const char* prog, int optopt_value, char* const argv[], int optind_value) {
  if (optopt_value == 0 || optopt_value == '-') {
    // An unknown long option (or "--word" given to a parser without long
    // options): the word getopt stepped over or stands on.
    const char* word = nullptr;
    if (optind_value > 0 && argv[optind_value - 1] != nullptr && argv[optind_value - 1][0] == '-' &&
        argv[optind_value - 1][1] == '-')
      word = argv[optind_value - 1];
    else if (argv[optind_value] != nullptr)
      word = argv[optind_value];
    if (word != nullptr) {
      const char* eq = std::strchr(word, '=');
      complain_unknown_option(prog, eq != nullptr ? std::string_view(word, static_cast<size_t>(eq - word))
                                                  : std::string_view(word));
      return;
    }
  }
  const char letter[3] = {'-', static_cast<char>(optopt_value), '\0'};
  complain_unknown_option(prog, std::string_view(letter, 2));
}

void complain_missing_value(const char* prog, int letter) {
  std::fprintf(stderr, "%s: option '-%s' needs a value\n", prog, printable(std::string(1, static_cast<char>(letter))).c_str());
}

void complain_bad_value(const char* prog, std::string_view what, std::string_view value, std::string_view expected) {
  std::fprintf(stderr, "%s: %.*s '%s' is not %.*s\n", prog, static_cast<int>(what.size()), what.data(),
               printable(value).c_str(), static_cast<int>(expected.size()), expected.data());
}

bool parse_decimal(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  // Accumulated as a magnitude below 2^63, so that no step can overflow.
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > (uint64_t{1} << 63)) return false;
  }
  int64_t value;
  if (negative) {
    value = magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(magnitude);
  }
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool parse_int(std::string_view text, int* out, int min, int max) {
  int64_t v;
  if (!parse_decimal(text, min, max, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_unsigned(std::string_view text, int base, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 64 || text[0] == '-' || text[0] == '+' ||
      static_cast<unsigned char>(text[0]) <= ' ')
    return false;
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(copy.c_str(), &end, base);
  if (errno != 0 || end == copy.c_str() || *end != '\0' || v > max) return false;
  // strtoull takes "0x" alone as the number 0 followed by text: refused above by
  // the end check; blanks inside are refused the same way.
  *out = static_cast<uint64_t>(v);
  return true;
}

bool parse_ipv4(std::string_view text, uint32_t* host_order) {
  uint32_t result = 0;
  for (int field = 0; field < 4; ++field) {
    const size_t dot = field < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || part[0] == '+' || part[0] == '-') return false;
    int64_t v;
    if (!parse_decimal(part, 0, 255, &v)) return false;
    result = (result << 8) | static_cast<uint32_t>(v);
    text = field < 3 ? text.substr(dot + 1) : std::string_view();
  }
  *host_order = result;
  return true;
}

}  // namespace kestrun
