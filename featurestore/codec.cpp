#include "codec.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kestrun/base/bytes.h"

namespace kestrun::feat {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of the text (blanks and a sign allowed before
// it), 0 when there is none; kept modulo 2^32 like the C library's conversions.
uint32_t leading_decimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint32_t v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) v = v * 10u + static_cast<uint32_t>(s[i] - '0');
  return negative ? 0u - v : v;
}

// Hexadecimal digits after an optional 0x, up to the first other character.
uint32_t leading_hex(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  uint32_t v = 0;
  for (char c : s) {
    uint32_t d;
    if (is_digit(c)) d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    v = (v << 4) | d;
  }
  return v;
}

// Older stores keep a version-shifted list's index minus 1.
int shift_of(const Enumeration& e, uint32_t version) { return e.version_shifted && version < kVersion2 ? 1 : 0; }

std::string_view entry_text(const Enumeration& e, uint8_t stored, uint32_t version) {
  size_t index = size_t{stored} + static_cast<size_t>(shift_of(e, version));
  return index < e.entries.size() ? e.entries[index] : e.entries[0];
}

void set_entry(const Enumeration& e, std::string_view text, uint8_t* field, uint32_t version) {
  const int shift = shift_of(e, version);
  for (size_t i = 0; i < e.entries.size(); ++i) {
    if (e.entries[i] != text) continue;
    // The empty entry has no byte of its own in an older store: nothing to store.
    if (static_cast<int>(i) - shift < 0) return;
    field[0] = static_cast<uint8_t>(static_cast<int>(i) - shift);
    return;
  }
}

std::string line(std::string_view name, std::string_view value) {
  std::string s;
  s.reserve(name.size() + value.size() + 2);
  s.append(name).append("=").append(value).append("\n");
  return s;
}

}  // namespace

uint32_t effective_version(uint32_t stored, uint32_t unset_default) {
  return stored == 0 || stored == 0xFFFFFFFFu ? unset_default : stored;
}

uint32_t parse_version(std::string_view text) {
  text = text.substr(0, 32);
  uint32_t v = 0;
  for (int part = 0; part < 3; ++part) {
    size_t dot = text.find('.');
    // Each part keeps its low byte (modulo 256).
    v |= (leading_decimal(text.substr(0, dot)) & 0xFFu) << (24 - 8 * part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return v;
}

std::string format_field(const Keyword& kw, const uint8_t* field, uint32_t version) {
  char num[48];
  switch (kw.type) {
    case FieldType::kHexWord:
      std::snprintf(num, sizeof num, "0x%08" PRIX32, load_be32(field));
      return line(kw.name, num);
    case FieldType::kVersion:
      std::snprintf(num, sizeof num, "%u.%u.%u", (version >> 24) & 0xFFu, (version >> 16) & 0xFFu,
                    (version >> 8) & 0xFFu);
      return line(kw.name, num);
    case FieldType::kReserved:
      return {};
    case FieldType::kText: {
      const char* text = reinterpret_cast<const char*>(field);
      std::string quoted = "\"";
      quoted.append(text, strnlen(text, kw.size)).append("\"");
      return line(kw.name, quoted);
    }
    case FieldType::kOnOff:
      return line(kw.name, field[0] != 0 ? "on" : "off");
    case FieldType::kNumberDefault: {
      const auto n = static_cast<int32_t>(load_le32(field));
      if (n < 0) return line(kw.name, "default");
      std::snprintf(num, sizeof num, "%" PRId32, n);
      return line(kw.name, num);
    }
    case FieldType::kSmallNumber:
      std::snprintf(num, sizeof num, "%u", unsigned{field[0]});
      return line(kw.name, num);
    case FieldType::kEnumeration:
      return line(kw.name, entry_text(*kw.values, field[0], version));
  }
  return {};
}

void parse_field(const Keyword& kw, std::string_view text, uint8_t* field, uint32_t version) {
  switch (kw.type) {
    case FieldType::kHexWord:
      store_be32(field, leading_hex(text));
      break;
    case FieldType::kVersion:
      store_be32(field, parse_version(text));
      break;
    case FieldType::kReserved:
      break;
    case FieldType::kText: {
      // An empty value may have no storage at all (a null data pointer).
      const size_t n = text.empty() ? 0 : std::min<size_t>(strnlen(text.data(), text.size()), kw.size - 1u);
      if (n > 0) std::memcpy(field, text.data(), n);
      std::memset(field + n, 0, kw.size - n);
      break;
    }
    case FieldType::kOnOff:
      if (text == "on") field[0] = 1;
      else if (text == "off" || text.empty()) field[0] = 0;
      break;
    case FieldType::kNumberDefault:
      store_le32(field, text == "default" || text.empty() ? 0xFFFFFFFFu : leading_decimal(text));
      break;
    case FieldType::kSmallNumber:
      field[0] = static_cast<uint8_t>(leading_decimal(text));
      break;
    case FieldType::kEnumeration:
      set_entry(*kw.values, text, field, version);
      break;
  }
}

}  // namespace kestrun::feat
