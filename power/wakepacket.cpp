#include "wakepacket.h"

#include <net/if.h>
#include <sys/ioctl.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace power {

std::array<uint8_t, kSignalSize> build_signal(const Mac& target, bool active) {
  std::array<uint8_t, kSignalSize> p{};
  std::memset(p.data(), active ? 0xFF : 0x00, 6);
  for (size_t i = 0; i < 16; ++i) std::memcpy(p.data() + 6 + 6 * i, target.data(), 6);
  return p;
}

bool parse_mac(const char* text, Mac* out) {
  const char* s = text;
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0) {
      if (*s != ':') return false;
      ++s;
    }
    unsigned v = 0;
    int digits = 0;
    while (digits < 2 && std::isxdigit(static_cast<unsigned char>(*s))) {
      const char c = *s++;
      v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
      ++digits;
    }
    if (digits == 0) return false;
    (*out)[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::string format_mac(const uint8_t* mac) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

long find_magic(const uint8_t* data, size_t len, size_t from, Mac* mac) {
  for (size_t i = from; len >= kSignalSize && i <= len - kSignalSize; ++i) {
    bool ok = true;
    for (size_t k = 0; k < 6 && ok; ++k) ok = data[i + k] == 0xFF;
    if (!ok) continue;
    const uint8_t* a = data + i + 6;
    for (size_t r = 1; r < 16 && ok; ++r) ok = std::memcmp(a, a + 6 * r, 6) == 0;
    if (!ok) continue;
    std::memcpy(mac->data(), a, 6);
    return static_cast<long>(i);
  }
  return -1;
}

bool ipv4_interfaces(int fd, std::vector<ifreq>* out) {
  std::vector<char> area(8192);
  ifconf ifc{};
  ifc.ifc_len = static_cast<int>(area.size());
  ifc.ifc_buf = area.data();
  if (ioctl(fd, SIOCGIFCONF, &ifc) != 0) return false;
  const size_t count = static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq);
  out->assign(ifc.ifc_req, ifc.ifc_req + count);
  return true;
}

SignalKind udp_signal_kind(uint8_t* data, size_t len, bool any_length) {
  if (!any_length && len != kSignalSize && len != kSignalWithTimeout) return SignalKind::kNone;
  if (len < 6) return SignalKind::kNone;
  if (data[0] != 0) return SignalKind::kActive;
  for (size_t i = 1; i < 6; ++i)
    if (data[i] != 0) return SignalKind::kNone;
  std::memset(data, 0xFF, 6);
  return SignalKind::kShutdown;
}

}  // namespace power
