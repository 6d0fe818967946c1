// buildstamp: is the build on the disk older than the running kernel's build?
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace buildstamp {

// Year, month, day, hour, minute, second.
struct BuildDate {
  int32_t year, month, day, hour, minute, second;
};

// The text after "BUILDDATE=" in the form "%d/%d/%d %d:%d:%d"; nullopt unless all six numbers are there.
std::optional<BuildDate> parse_date(const char* text);

// One number that orders dates: year << 40 | month << 32 | day << 24 | hour << 16 | minute << 8 | second.
int64_t pack(const BuildDate& d);

// Reads the first BUILDDATE= line of a file (messages on `out`).
std::optional<BuildDate> read_date(const char* path, FILE* out);

// The whole program: arguments without the program name.
int run(int argc, const char* const* argv, FILE* out);

}  // namespace buildstamp
