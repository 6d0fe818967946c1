// The wake and shutdown signals: six bytes of kind, then the target's hardware
// address sixteen times, optionally followed by a timeout in seconds (most
// significant byte first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ifreq;

namespace power {

inline constexpr size_t kSignalSize = 102;
inline constexpr size_t kSignalWithTimeout = 106;
using Mac = std::array<uint8_t, 6>;

std::array<uint8_t, kSignalSize> build_signal(const Mac& target, bool active);

// Reads "xx:xx:xx:xx:xx:xx" (one or two hexadecimal digits a pair); all six pairs
// must be there.
bool parse_mac(const char* text, Mac* out);
std::string format_mac(const uint8_t* mac);

// The first magic pattern (six 0xFF, then one address sixteen times) starting at
// or after `from` with its 102 bytes inside `len`; its offset, or -1. The address
// goes to `mac`.
long find_magic(const uint8_t* data, size_t len, size_t from, Mac* mac);

// The interfaces that have an IPv4 address (SIOCGIFCONF with an 8192-byte
// area) on the socket `fd`; false when the request fails (errno set).
bool ipv4_interfaces(int fd, std::vector<ifreq>* out);

// The kind of a UDP signal, from its first six bytes: a non-zero first byte is
// active; six zero bytes are a shutdown signal and become 0xFF in `data` so that
// the pattern search finds it; anything else (or a length other than 102 or 106,
// unless `any_length`) is no signal.
enum class SignalKind { kNone, kActive, kShutdown };
SignalKind udp_signal_kind(uint8_t* data, size_t len, bool any_length);

}  // namespace power
