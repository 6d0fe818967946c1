// Payload fields that travel in the other byte order: the big-endian fields of a
// few records and the IPv4 address fields (carried as a little-endian number whose
// most significant byte is the first octet).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanagent {

inline constexpr int kSwapForSend = 0;
inline constexpr int kSwapReceived = 1;

// Reverses the bytes of every listed field of the packet's code (the header at
// `packet`, `length` bytes in all). The conversion is its own inverse; fields
// that do not lie wholly inside the packet are left alone.
void SwapAcpFields(uint8_t* packet, size_t length, int direction);

}  // namespace lanagent
