// Password scrambling with a connection key: the client scrambles, the daemon
// descrambles. Passwords travel in blocks of eight bytes, each scrambled by itself
// from a state made of the key alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lanagent {

inline constexpr size_t kScrambleBlock = 8;
inline constexpr size_t kMaxPasswordBlocks = 4;
// The longest password a field carries, and the buffer its clear text needs.
inline constexpr size_t kMaxPasswordLen = kScrambleBlock * kMaxPasswordBlocks;
inline constexpr size_t kClearPasswordBuffer = kMaxPasswordLen + 1;

using ScrambleState = std::array<uint8_t, 8>;

// The state every block starts from: the key's bytes (least significant first),
// then ki * (k(3-i) XOR ki) for i = 0..3, modulo 256.
ScrambleState KeyState(uint32_t key);

void ScrambleBlock(const uint8_t in[8], uint8_t out[8], uint32_t key);
void DescrambleBlock(const uint8_t in[8], uint8_t out[8], uint32_t key);

// Scrambles ceil(len / 8) blocks (at least one) of the zero-padded text into
// `out`. Returns the bytes written, or 0 when they do not fit in `out_size`.
size_t ScramblePassword(uint8_t* out, size_t out_size, const char* clear, size_t len, uint32_t key);

// Descrambles a field of `len` bytes (at most four blocks of it) block by block
// while a block is not all zero bytes, and cuts the text at its first NUL. `out`
// holds kClearPasswordBuffer bytes and is always terminated.
void DescramblePassword(char* out, const uint8_t* field, size_t len, uint32_t key);

}  // namespace lanagent
