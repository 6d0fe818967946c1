#include "protocol/netif.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lanagent {
namespace {

// One ioctl on the given query socket, or on a throw-away one when it is -1.
bool query_ioctl(int fd, unsigned long request, void* arg) {
  if (fd >= 0) return ioctl(fd, request, arg) == 0;
  int s = netif_query_socket();
  if (s < 0) return false;
  bool ok = ioctl(s, request, arg) == 0;
  close(s);
  return ok;
}

// False for a name the kernel would not accept (it would be cut to another
// interface's name).
bool if_ioctl(const std::string& ifname, unsigned long request, ifreq* ifr, int fd) {
  if (ifname.empty() || ifname.size() > kMaxIfName) return false;
  std::memset(ifr, 0, sizeof *ifr);
  std::memcpy(ifr->ifr_name, ifname.data(), ifname.size());
  return query_ioctl(fd, request, ifr);
}

bool if_inet(const std::string& ifname, unsigned long request, uint32_t* out, int fd) {
  ifreq ifr;
  if (!if_ioctl(ifname, request, &ifr, fd)) return false;
  sockaddr_in sin;
  std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  *out = ntohl(sin.sin_addr.s_addr);
  return true;
}

}  // namespace

int netif_query_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

bool netif_hwaddr(const std::string& ifname, MacAddr* mac, int fd) {
  ifreq ifr;
  if (!if_ioctl(ifname, SIOCGIFHWADDR, &ifr, fd)) return false;
  std::memcpy(mac->data(), ifr.ifr_hwaddr.sa_data, 6);
  return true;
}

bool netif_index(const std::string& ifname, int* index, int fd) {
  ifreq ifr;
  if (!if_ioctl(ifname, SIOCGIFINDEX, &ifr, fd)) return false;
  *index = ifr.ifr_ifindex;
  return true;
}

bool netif_ipv4(const std::string& ifname, uint32_t* addr, int fd) { return if_inet(ifname, SIOCGIFADDR, addr, fd); }

bool netif_netmask(const std::string& ifname, uint32_t* mask, int fd) {
  return if_inet(ifname, SIOCGIFNETMASK, mask, fd);
}

bool netif_mtu(const std::string& ifname, int* mtu, int fd) {
  ifreq ifr;
  if (!if_ioctl(ifname, SIOCGIFMTU, &ifr, fd)) return false;
  *mtu = ifr.ifr_mtu;
  return true;
}

bool netif_arp_lookup(const std::string& ifname, uint32_t ip, MacAddr* mac, int fd) {
  if (ifname.empty() || ifname.size() > kMaxIfName) return false;
  arpreq req;
  std::memset(&req, 0, sizeof req);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  std::memcpy(&req.arp_pa, &sin, sizeof sin);
  std::memcpy(req.arp_dev, ifname.data(), ifname.size());
  if (!query_ioctl(fd, SIOCGARP, &req)) return false;
  const auto* hw = reinterpret_cast<const uint8_t*>(req.arp_ha.sa_data);
  if (std::all_of(hw, hw + 6, [](uint8_t b) { return b == 0; })) return false;
  std::memcpy(mac->data(), hw, 6);
  return true;
}

int netif_watch_open() {
  int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (s < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int netif_watch_drain(int fd) {
  // The notices' contents do not matter: any of them may concern our interface.
  alignas(nlmsghdr) uint8_t buf[4096];
  int seen = 0;
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      ++seen;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more queued; anything else (ENOBUFS: notices were lost) is a change too.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return seen;
    return -1;
  }
}

}  // namespace lanagent
