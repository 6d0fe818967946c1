// sectorprobe: writes a numbered pattern to a block device or file sector by
// sector, or checks that it is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sectorprobe {

constexpr size_t kSectorSize = 512;

// The operation word, the device or file path and its open stream.
extern const char* ope;
extern const char* fname;
extern FILE* fp;

// Sector s holds 512 bytes of the value s mod 256.
uint8_t pattern_of(int64_t sector);

// Prints bytes as "\n%04x:" lines of sixteen "%02X " each, then a line end.
void dump(FILE* out, const uint8_t* buf, size_t len);

// The whole program: arguments without the program name.
int run(int argc, const char* const* argv, FILE* out);

}  // namespace sectorprobe
