// Internals of the network interface helpers (not exported): the pieces of pure
// logic the unit tests reach directly.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrun::lib {

// An interface name the kernel can hold (1 to 15 characters) and that cannot
// leave /sys/class/net or a lease file's folder (no '/').
bool ifname_ok(const char* name);

// The kernel's device map in the 16-byte layout of the 32-bit target (little-endian,
// 32-bit memory addresses).
struct IfMap {
  uint64_t mem_start = 0;
  uint64_t mem_end = 0;
  uint16_t base_addr = 0;
  uint8_t irq = 0;
  uint8_t dma = 0;
  uint8_t port = 0;
};
void encode_ifmap(const IfMap& map, unsigned char out[16]);

// The link speed of the kernel's legacy Ethernet settings, 0 when it cannot tell.
int32_t link_speed(uint16_t speed, uint16_t speed_hi);

// The second field of a resolver line whose first field is "nameserver" (fields
// split at blanks); false for any other line.
bool nameserver_of(std::string_view line, std::string_view* address);

}  // namespace kestrun::lib
