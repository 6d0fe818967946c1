// Changing the network settings: validating and storing an interface record,
// running ifconfig and the DHCP client, the default gateway and the switching of
// secondary interfaces.
#pragma once

#include <cstdint>

#include "misc/ifinfo.h"

namespace lanagent {

inline constexpr int kErrBadAddress = -430;
inline constexpr int kErrBadDhcpFlag = -413;

inline constexpr int kIfInfoValidate = 1;  // SetEtherLinkIF mode: validate only
inline constexpr int kIfInfoStore = 0;     // validate and store

// Busy markers: while one exists no change is made.
inline constexpr char kZeroFillingMarker[] = "/var/lock/zero_filling";
inline constexpr char kFormattingMarker[] = "/var/lock/disk";
inline constexpr char kMkraidMarker[] = "/var/lock/mkraid";

// Validates the record (addresses in network order); in store mode writes it
// into /etc/tavik/info. 0, kErrBadAddress or kErrBadDhcpFlag.
int SetEtherLinkIF(int mode, IfInfo* rec);
int libhq_SetIfInfo(int mode, IfInfo* rec);

// ifconfig IFACE ADDRESS [netmask MASK], each an argument of its own; its exit
// status, or -1 when it could not be run.
int libhq_SetIfconfig(const char* ifname, const char* address, const char* netmask);

// /sbin/dhcpcd -D -t 10 IFACE -k (release the lease); -1 for a bad name.
int ReleaseDhcpLease(const char* ifname);

// Key default_gateway of /etc/tavik/info: the address (host order) in dotted
// form, or empty for 0. Nothing for eth1, eth2 and eth3.
int SetDefaultGateway(const char* ifname, uint32_t gateway);

// Switching a secondary interface on (enable 2) or off. Returns true when the
// request goes on (the setting was changed); false with *result set when nothing
// changed (0) or the interface cannot be switched (0xFFFFFFFF).
bool SetIfEnable(const char* ifname, uint16_t enable, uint32_t* result);

}  // namespace lanagent
