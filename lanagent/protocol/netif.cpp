#include "protocol/netif.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lanagent {
namespace {

// One ioctl on a throw-away datagram socket; false for a name the kernel would
// not accept (it would be cut to another interface's name).
bool if_ioctl(const std::string& ifname, unsigned long request, ifreq* ifr) {
  if (ifname.empty() || ifname.size() > kMaxIfName) return false;
  std::memset(ifr, 0, sizeof *ifr);
  std::memcpy(ifr->ifr_name, ifname.data(), ifname.size());
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool ok = ioctl(s, request, ifr) == 0;
  close(s);
  return ok;
}

bool if_inet(const std::string& ifname, unsigned long request, uint32_t* out) {
  ifreq ifr;
  if (!if_ioctl(ifname, request, &ifr)) return false;
  sockaddr_in sin;
  std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  *out = ntohl(sin.sin_addr.s_addr);
  return true;
}

}  // namespace

bool netif_hwaddr(const std::string& ifname, MacAddr* mac) {
  ifreq ifr;
  if (!if_ioctl(ifname, SIOCGIFHWADDR, &ifr)) return false;
  std::memcpy(mac->data(), ifr.ifr_hwaddr.sa_data, 6);
  return true;
}

bool netif_index(const std::string& ifname, int* index) {
  ifreq ifr;
  if (!if_ioctl(ifname, SIOCGIFINDEX, &ifr)) return false;
  *index = ifr.ifr_ifindex;
  return true;
}

bool netif_ipv4(const std::string& ifname, uint32_t* addr) { return if_inet(ifname, SIOCGIFADDR, addr); }

bool netif_netmask(const std::string& ifname, uint32_t* mask) { return if_inet(ifname, SIOCGIFNETMASK, mask); }

bool netif_mtu(const std::string& ifname, int* mtu) {
  ifreq ifr;
  if (!if_ioctl(ifname, SIOCGIFMTU, &ifr)) return false;
  *mtu = ifr.ifr_mtu;
  return true;
}

bool netif_arp_lookup(const std::string& ifname, uint32_t ip, MacAddr* mac) {
  if (ifname.empty() || ifname.size() > kMaxIfName) return false;
  arpreq req;
  std::memset(&req, 0, sizeof req);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  std::memcpy(&req.arp_pa, &sin, sizeof sin);
  std::memcpy(req.arp_dev, ifname.data(), ifname.size());
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool ok = ioctl(s, SIOCGARP, &req) == 0;
  close(s);
  if (!ok) return false;
  const auto* hw = reinterpret_cast<const uint8_t*>(req.arp_ha.sa_data);
  if (std::all_of(hw, hw + 6, [](uint8_t b) { return b == 0; })) return false;
  std::memcpy(mac->data(), hw, 6);
  return true;
}

}  // namespace lanagent
