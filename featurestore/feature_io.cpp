#include "feature_io.h"

#include <cstring>
#include <string>

namespace kestrun::feat {
namespace {

// Splits at the first '='; the value ends at the next one.
void split(std::string_view text, std::string_view* keyword, std::string_view* value, bool* has_value) {
  const size_t eq = text.find('=');
  *has_value = eq != std::string_view::npos;
  *keyword = text.substr(0, eq);
  *value = *has_value ? text.substr(eq + 1) : std::string_view{};
  *value = value->substr(0, value->find('='));
}

void put(const std::string& line, FILE* out) {
  if (!line.empty()) std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace

bool set_keyword(EnvArea& area, std::string_view keyword, std::string_view value, FILE* err) {
  // The messages need the keyword as a C string.
  const std::string name(keyword);
  switch (area.set(keyword, value)) {
    case EnvArea::SetResult::kSet:
      return true;
    case EnvArea::SetResult::kUnknown:
      std::fprintf(err, "An Unknown key \"%s\" was ignored.\n", name.c_str());
      return false;
    case EnvArea::SetResult::kUnsupported:
      std::fprintf(err, "The key named \"%s\" is not supported with version 0x%08x.\n", name.c_str(),
                   static_cast<unsigned>(area.version()));
      return false;
  }
  return false;
}

void set_from_arguments(EnvArea& area, std::span<const char* const> args, FILE* err) {
  for (const char* arg : args) {
    std::string_view keyword, value;
    bool has_value;
    split(arg, &keyword, &value, &has_value);
    if (!set_keyword(area, keyword, value, err)) break;
  }
}

void set_from_line(EnvArea& area, std::string_view line, FILE* err) {
  std::string_view keyword, value;
  bool has_value;
  split(line, &keyword, &value, &has_value);
  if (keyword.empty() || value.empty()) return;
  // showfeat prints texts in double quotes; its output is fed back as it is.
  if (value.front() == '"') value.remove_prefix(1);
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  set_keyword(area, keyword, value, err);
}

void set_from_stream(EnvArea& area, FILE* in, FILE* err) {
  char buf[kLineBuffer];
  for (;;) {
    size_t n = 0;
    bool got_any = false;
    int c;
    // One byte of the buffer is the terminator's; the rest of a longer line is dropped.
    while ((c = std::getc(in)) != EOF) {
      got_any = true;
      if (c == '\n') break;
      if (n < sizeof buf - 1) buf[n++] = static_cast<char>(c);
    }
    if (!got_any) return;
    std::string_view line(buf, n);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A NUL ends the text, as it would in the C string the line is.
    line = line.substr(0, line.find('\0'));
    set_from_line(area, line, err);
    if (c == EOF) return;
  }
}

void print_keywords(const EnvArea& area, std::span<const char* const> names, FILE* out, FILE* err) {
  for (const char* name : names) {
    const Keyword* k = find_keyword(name);
    if (k == nullptr || !k->settable()) {
      std::fprintf(err, "can not print %s: no such keyword\n", name);
      continue;
    }
    if (area.supports(*k)) put(area.line(*k), out);
  }
}

void print_range(const EnvArea& area, int64_t start, int64_t count, FILE* out) {
  const auto table = keyword_table();
  for (int64_t i = start < 0 ? 0 : start; i < static_cast<int64_t>(table.size()); ++i) {
    // Distance from the window's start in unsigned arithmetic: exact for any start.
    if (count <= 0 || static_cast<uint64_t>(i) - static_cast<uint64_t>(start) >= static_cast<uint64_t>(count)) break;
    const Keyword& k = table[static_cast<size_t>(i)];
    if (k.settable() && area.supports(k)) put(area.line(k), out);
  }
}

void print_tool_version(const char* program, FILE* out) {
  // The store layout these tools write; fixed so that factory scripts can check it.
  std::fprintf(out, "%s %s (%s %s)\n", program, "2.00", "Oct 28 2013", "16:04:44");
}

void report_checksum_errors(int bits, FILE* err) {
  if ((bits & EnvArea::kEnvChecksumBad) != 0) std::fputs("enviroment variable area: CRC error.\n", err);
  if ((bits & EnvArea::kFeatureChecksumBad) != 0) std::fputs("nas_feature enviroment variable area: CRC error.\n", err);
}

}  // namespace kestrun::feat
