#include "protocol/scramble.h"

#include <algorithm>
#include <cstring>

namespace lanagent {

ScrambleState KeyState(uint32_t key) {
  ScrambleState s{};
  uint8_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(key >> (8 * i));
  for (int i = 0; i < 4; ++i) {
    s[static_cast<size_t>(i)] = k[i];
    s[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(k[i] * (k[3 - i] ^ k[i]));
  }
  return s;
}

namespace {

// One half-step of a round: the state bytes of one parity (0 even, 1 odd) take
// in the byte `p`, each later one folding in the one before it as just updated.
void absorb(ScrambleState& s, int parity, int round, uint8_t p) {
  const auto at = [&](int k) { return static_cast<size_t>(2 * k + parity); };
  s[at(0)] ^= p;
  for (int k = 1; k <= round; ++k) s[at(k)] ^= s[at(k - 1)];
}

// What the first round+1 state bytes of one parity fold to: the output byte of
// the half-step is this value XOR the byte it takes in.
uint8_t fold(const ScrambleState& s, int parity, int round) {
  uint8_t e = 0;
  for (int k = 0; k <= round; ++k) e ^= s[static_cast<size_t>(2 * k + parity)];
  return e;
}

}  // namespace

void ScrambleBlock(const uint8_t in[8], uint8_t out[8], uint32_t key) {
  ScrambleState s = KeyState(key);
  for (int j = 0; j < 4; ++j) {
    absorb(s, 0, j, in[2 * j]);
    out[j] = s[static_cast<size_t>(2 * j)];
    absorb(s, 1, j, in[2 * j + 1]);
    out[7 - j] = s[static_cast<size_t>(2 * j + 1)];
  }
}

void DescrambleBlock(const uint8_t in[8], uint8_t out[8], uint32_t key) {
  ScrambleState s = KeyState(key);
  for (int j = 0; j < 4; ++j) {
    out[2 * j] = static_cast<uint8_t>(fold(s, 0, j) ^ in[j]);
    absorb(s, 0, j, out[2 * j]);
    out[2 * j + 1] = static_cast<uint8_t>(fold(s, 1, j) ^ in[7 - j]);
    absorb(s, 1, j, out[2 * j + 1]);
  }
}

size_t ScramblePassword(uint8_t* out, size_t out_size, const char* clear, size_t len, uint32_t key) {
  const size_t blocks = std::max<size_t>(1, (len + kScrambleBlock - 1) / kScrambleBlock);
  if (blocks * kScrambleBlock > out_size) return 0;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[kScrambleBlock] = {};
    const size_t from = b * kScrambleBlock;
    if (from < len) std::memcpy(block, clear + from, std::min(kScrambleBlock, len - from));
    ScrambleBlock(block, out + from, key);
    explicit_bzero(block, sizeof block);
  }
  return blocks * kScrambleBlock;
}

void DescramblePassword(char* out, const uint8_t* field, size_t len, uint32_t key) {
  std::memset(out, 0, kClearPasswordBuffer);
  const size_t blocks = std::min(len / kScrambleBlock, kMaxPasswordBlocks);
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* c = field + b * kScrambleBlock;
    // Blocks behind the scrambled ones are left as zero bytes by the sender.
    if (std::all_of(c, c + kScrambleBlock, [](uint8_t x) { return x == 0; })) break;
    DescrambleBlock(c, reinterpret_cast<uint8_t*>(out) + b * kScrambleBlock, key);
  }
  // Cut at the first NUL (the buffer's last byte is always one).
  const size_t n = strnlen(out, kMaxPasswordLen);
  std::memset(out + n, 0, kClearPasswordBuffer - n);
}

}  // namespace lanagent
