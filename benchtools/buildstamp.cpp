#include "buildstamp.h"

#include <cstring>

namespace buildstamp {

std::optional<BuildDate> parse_date(const char* text) {
  BuildDate d{};
  if (std::sscanf(text, "%d/%d/%d %d:%d:%d", &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second) != 6)
    return std::nullopt;
  return d;
}

int64_t pack(const BuildDate& d) {
  return static_cast<int64_t>(d.year) << 40 | static_cast<int64_t>(d.month) << 32 |
         static_cast<int64_t>(d.day) << 24 | static_cast<int64_t>(d.hour) << 16 |
         static_cast<int64_t>(d.minute) << 8 | static_cast<int64_t>(d.second);
}

std::optional<BuildDate> read_date(const char* path, FILE* out) {
  FILE* fp = std::fopen(path, "re");
  if (fp == nullptr) {
    std::fprintf(out, "file %s open fail.\n", path);
    return std::nullopt;
  }
  static constexpr char kKey[] = "BUILDDATE=";
  char line[128];
  const char* value = nullptr;
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    if (const char* at = std::strstr(line, kKey)) {
      value = at + sizeof kKey - 1;
      break;
    }
  }
  std::fclose(fp);
  if (value == nullptr) {
    std::fputs("not found BUILDDATE\n", out);
    return std::nullopt;
  }
  return parse_date(value);
}

int run(int argc, const char* const* argv, FILE* out) {
  if (argc != 2) {
    std::fputs("invalid arg\n", out);
    return 1;
  }
  struct Side {
    const char* label;
    std::optional<BuildDate> date;
  } sides[2] = {{"KERNEL", std::nullopt}, {"HDD", std::nullopt}};
  for (int i = 0; i < 2; ++i) {
    sides[i].date = read_date(argv[i], out);
    if (const auto& d = sides[i].date)
      std::fprintf(out, "%s:%d/%d/%d %d:%d:%d\n", sides[i].label, d->year, d->month, d->day, d->hour, d->minute,
                   d->second);
  }
  if (!sides[0].date || !sides[1].date) return 1;
  return pack(*sides[1].date) < pack(*sides[0].date) ? 1 : 0;
}

}  // namespace buildstamp
