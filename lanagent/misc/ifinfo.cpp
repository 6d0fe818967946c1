#include "misc/ifinfo.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "misc/misc.h"

namespace lanagent {

namespace {

constexpr char kProcNetDev[] = "/proc/net/dev";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    fn(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The decimal number at the start of `s` (its digits taken off).
bool take_number(std::string_view* s, uint64_t* out) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s->size() && is_digit((*s)[i])) v = v * 10 + static_cast<uint64_t>((*s)[i++] - '0');
  if (i == 0) return false;
  *out = v;
  s->remove_prefix(i);
  return true;
}

// The kernel's answer to one interface request, or false with errno.
bool request(int s, const char* name, unsigned long req, ifreq* ifr) {
  *ifr = {};
  std::strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
  return ioctl(s, req, ifr) == 0;
}

uint32_t address_of(const ifreq& ifr) {
  uint32_t a;
  std::memcpy(&a, ifr.ifr_addr.sa_data + 2, sizeof a);
  return a;
}

// The names of the interfaces that hold an IPv4 address, as the kernel lists them.
// The buffer grows until the answer stops growing.
bool configured_interfaces(int s, std::vector<std::string>* names) {
  std::vector<char> buf;
  int len = 3200, last = -1;
  ifconf ifc{};
  for (;;) {
    buf.assign(static_cast<size_t>(len), 0);
    ifc.ifc_len = len;
    ifc.ifc_buf = buf.data();
    if (ioctl(s, SIOCGIFCONF, &ifc) < 0) return false;
    if (ifc.ifc_len == last) break;
    last = ifc.ifc_len;
    len += 320;
  }
  const size_t count = static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq);
  for (size_t i = 0; i < count; ++i) {
    ifreq entry;
    std::memcpy(&entry, buf.data() + i * sizeof(ifreq), sizeof entry);
    names->emplace_back(entry.ifr_name, strnlen(entry.ifr_name, IFNAMSIZ));
  }
  return true;
}

// Address, mask, broadcast address and MTU of an interface that is up and holds
// an IPv4 address (not an alias); false when it is not one of those.
bool read_configured(int s, const std::string& name, IfInfo* info) {
  std::vector<std::string> names;
  if (!configured_interfaces(s, &names)) return false;
  for (const std::string& n : names) {
    if (n != name || n.find(':') != std::string::npos) continue;
    ifreq ifr;
    if (!request(s, n.c_str(), SIOCGIFFLAGS, &ifr) || (ifr.ifr_flags & IFF_UP) == 0) continue;
    const short flags = ifr.ifr_flags;
    if (request(s, n.c_str(), SIOCGIFADDR, &ifr)) info->ip = address_of(ifr);
    if ((flags & IFF_BROADCAST) != 0 && request(s, n.c_str(), SIOCGIFBRDADDR, &ifr))
      info->broadcast = address_of(ifr);
    if (request(s, n.c_str(), SIOCGIFNETMASK, &ifr)) info->mask = address_of(ifr);
    // An interface without a hardware address keeps an all-zero MAC.
    if (request(s, n.c_str(), SIOCGIFHWADDR, &ifr)) std::memcpy(info->mac, ifr.ifr_hwaddr.sa_data, 6);
    if (request(s, n.c_str(), SIOCGIFMTU, &ifr)) info->mtu = ifr.ifr_mtu;
    return true;
  }
  return false;
}

}  // namespace

bool proc_net_dev_counters(std::string_view text, std::string_view name, uint64_t counters[kIfCounters],
                           bool* present) {
  *present = false;
  bool complete = false;
  for_each_line(text, [&](std::string_view line) {
    if (*present) return;
    const size_t start = line.find_first_not_of(' ');
    const size_t colon = line.find(':');
    if (start == std::string_view::npos || colon == std::string_view::npos || colon < start) return;
    if (line.substr(start, colon - start) != name) return;
    *present = true;
    std::string_view rest = line.substr(colon + 1);
    int got = 0;
    for (; got < kIfCounters; ++got) {
      const size_t n = rest.find_first_not_of(" \t");
      if (n == std::string_view::npos) break;
      rest.remove_prefix(n);
      if (!take_number(&rest, &counters[got])) break;
    }
    complete = got == kIfCounters;
  });
  return *present && complete;
}

bool strict_dotted(std::string_view text, uint32_t* addr) {
  uint8_t octets[4];
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    unsigned v = 0;
    while (digits < text.size() && digits < 4 && is_digit(text[digits]))
      v = v * 10 + static_cast<unsigned>(text[digits++] - '0');
    if (digits == 0 || digits > 3 || v > 255) return false;
    text.remove_prefix(digits);
    octets[part] = static_cast<uint8_t>(v);
    if (part < 3) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return false;
  std::memcpy(addr, octets, 4);  // network order: the first octet first
  return true;
}

void parse_lease(std::string_view text, IfLease* lease) {
  auto after = [](std::string_view line, std::string_view key, std::string_view* value) {
    if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != '=') return false;
    *value = line.substr(key.size() + 1);
    if (!value->empty() && value->back() == '\r') value->remove_suffix(1);
    return true;
  };
  auto number = [](std::string_view v) {
    uint64_t n = 0;
    return take_number(&v, &n) ? static_cast<int64_t>(n) : 0;
  };
  auto address = [](std::string_view v) {
    uint32_t a = 0;
    return strict_dotted(v, &a) ? a : 0;
  };
  for_each_line(text, [&](std::string_view line) {
    std::string_view v;
    if (after(line, "GETTIME", &v)) {
      lease->obtained = number(v);
    } else if (after(line, "LEASETIME", &v)) {
      lease->lease_time = number(v);
    } else if (after(line, "GATEWAY", &v)) {
      lease->gateway = address(v);
    } else if (after(line, "DHCPSID", &v)) {
      lease->server = address(v);
    } else if (after(line, "DNS", &v)) {
      const size_t comma = v.find(',');
      lease->dns[0] = address(v.substr(0, comma));
      lease->dns[1] = comma == std::string_view::npos ? 0 : address(v.substr(comma + 1));
    } else if (after(line, "DOMAIN", &v)) {
      const size_t len = std::min(v.size(), sizeof lease->domain - 1);
      std::memcpy(lease->domain, v.data(), len);
      lease->domain[len] = '\0';
    }
  });
}

int libhq_GetIfInfo(IfInfo* info, int with_counters) {
  if (info == nullptr) return sys_error(EINVAL);
  info->name[sizeof info->name - 1] = '\0';
  const std::string name = info->name;
  // A name the kernel cannot hold, or one that would leave the lease folder, is
  // no interface of ours.
  if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos) return kErrNoInterface;

  std::string dev;
  uint64_t counters[kIfCounters] = {};
  bool present = false;
  const bool complete =
      kestrun::read_file(kestrun::sys_path(kProcNetDev), &dev) && proc_net_dev_counters(dev, name, counters, &present);
  if (!present || (with_counters != 0 && !complete)) return kErrNoInterface;

  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return sys_error(errno);
  if (!read_configured(s, name, info)) {
    ifreq ifr;
    if (!request(s, name.c_str(), SIOCGIFHWADDR, &ifr)) {
      const int err = errno;
      close(s);
      return sys_error(err);
    }
    std::memcpy(info->mac, ifr.ifr_hwaddr.sa_data, 6);
  }
  close(s);

  if (with_counters != 0) {
    std::memcpy(info->counters, counters, sizeof counters);
    info->has_counters = true;
  }

  char state[64] = {};
  get_StringbyKey(kestrun::sys_path(kDhcpStateFile).c_str(), "DHCPCSTATE", state, sizeof state);
  info->use_dhcp = std::strcmp(state, "fixip") == 0 ? 0 : 1;
  if (info->use_dhcp == 1) {
    std::string lease;
    if (kestrun::read_file(kestrun::sys_path("/etc/dhcpc/dhcpcd-" + name + ".info"), &lease))
      parse_lease(lease, &info->lease);
  }
  return 0;
}

}  // namespace lanagent
