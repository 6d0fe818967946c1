// Facts about one network interface, read from the kernel by ioctl.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/acp.h"

namespace lanagent {

// The longest interface name the kernel accepts.
inline constexpr size_t kMaxIfName = 15;

// The queries below ask through `fd`, a socket from netif_query_socket(), or
// through a throw-away one when it is -1.
int netif_query_socket();

bool netif_hwaddr(const std::string& ifname, MacAddr* mac, int fd = -1);
bool netif_index(const std::string& ifname, int* index, int fd = -1);
// Addresses in host order (first octet most significant).
bool netif_ipv4(const std::string& ifname, uint32_t* addr, int fd = -1);
bool netif_netmask(const std::string& ifname, uint32_t* mask, int fd = -1);
bool netif_mtu(const std::string& ifname, int* mtu, int fd = -1);

// The kernel's ARP entry for `ip` on the interface: true with the MAC address when
// the entry holds a non-zero hardware address.
bool netif_arp_lookup(const std::string& ifname, uint32_t ip, MacAddr* mac, int fd = -1);

// A socket (non-blocking) that turns readable whenever a link or an IPv4 address
// of this network namespace changes: any change of an interface's index, name,
// hardware address or addresses. -1 when the kernel offers none.
int netif_watch_open();
// Reads every queued notice: their count (0: nothing changed), or -1 when the
// socket failed or notices were lost (treat as a change).
int netif_watch_drain(int fd);

}  // namespace lanagent
