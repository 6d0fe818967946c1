// Facts about one network interface, read from the kernel by ioctl.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/acp.h"

namespace lanagent {

// The longest interface name the kernel accepts.
inline constexpr size_t kMaxIfName = 15;

bool netif_hwaddr(const std::string& ifname, MacAddr* mac);
bool netif_index(const std::string& ifname, int* index);
// Addresses in host order (first octet most significant).
bool netif_ipv4(const std::string& ifname, uint32_t* addr);
bool netif_netmask(const std::string& ifname, uint32_t* mask);
bool netif_mtu(const std::string& ifname, int* mtu);

// The kernel's ARP entry for `ip` on the interface: true with the MAC address when
// the entry holds a non-zero hardware address.
bool netif_arp_lookup(const std::string& ifname, uint32_t ip, MacAddr* mac);

}  // namespace lanagent
