// An interface's current network settings, counters and DHCP lease.
#pragma once

#include <cstdint>
#include <string_view>

namespace lanagent {

inline constexpr int kErrNoInterface = -10006;  // not in /proc/net/dev, or no counters

// The counters of an interface's line in /proc/net/dev, in the kernel's order.
enum IfCounter {
  kRxBytes, kRxPackets, kRxErrors, kRxDropped, kRxFifo, kRxFrame, kRxCompressed, kRxMulticast,
  kTxBytes, kTxPackets, kTxErrors, kTxDropped, kTxFifo, kTxCollisions, kTxCarrier, kTxCompressed,
  kIfCounters
};

// The DHCP client's lease details (addresses in network byte order).
struct IfLease {
  int64_t obtained = 0;    // GETTIME, seconds
  int64_t lease_time = 0;  // LEASETIME, seconds
  uint32_t server = 0;     // DHCPSID
  uint32_t gateway = 0;
  uint32_t dns[2] = {};
  char domain[65] = {};
};

// Interface settings record (addresses in network byte order).
struct IfInfo {
  char name[16] = {};
  uint8_t mac[6] = {};
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t broadcast = 0;
  int mtu = 0;
  int use_dhcp = 0;  // 0 static, 1 DHCP
  // What the caller wants stored as DNS servers, and which of them to clear.
  uint32_t dns1 = 0;
  uint32_t dns2 = 0;
  int clear_dns1 = 0;
  int clear_dns2 = 0;
  IfLease lease;  // when use_dhcp is 1
  bool has_counters = false;
  uint64_t counters[kIfCounters] = {};
};

inline constexpr char kDhcpStateFile[] = "/var/tmp/dhcpcstate";

// Fills the record of the interface named in info->name: MAC, address, netmask,
// broadcast address and MTU; with `with_counters` the /proc/net/dev counters; the
// DHCP flag and lease. 0, kErrNoInterface or a system error code.
int libhq_GetIfInfo(IfInfo* info, int with_counters);

// ---- pieces of the above, for the tests -----------------------------------

// The counters of `name` from a /proc/net/dev text: false when no line is exactly
// that interface's, or when it holds fewer than sixteen counters (*present then
// tells which).
bool proc_net_dev_counters(std::string_view text, std::string_view name, uint64_t counters[kIfCounters],
                           bool* present);

// An address in strict dotted form (four decimal parts of 0 to 255), in network
// byte order.
bool strict_dotted(std::string_view text, uint32_t* addr);

// Reads the lease details out of a lease file's text.
void parse_lease(std::string_view text, IfLease* lease);

}  // namespace lanagent
