// patternprobe: writes a test file with four fixed byte patterns in turn and
// reads each back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace patternprobe {

// The size of the test file in bytes (3 MiB unless -l says otherwise).
extern int64_t FILESIZE;

constexpr size_t kBlockSize = 1 << 20;
constexpr uint8_t kPatterns[] = {0x55, 0xaa, 0xff, 0x00};
// A run gives up at this many differing bytes.
constexpr int kAbortAfter = 102;

// Compares a block read back with the pattern, logging each differing byte and
// counting it in *differences. Returns false once the count reaches kAbortAfter
// (after logging "abort").
bool verify_block(const uint8_t* buf, size_t len, uint8_t pattern, int* differences);

// The whole program (argv as main gets it).
int run(int argc, char** argv, FILE* out);

}  // namespace patternprobe
