// ACP_CHANGE_IP and ACP_CHANGE_IPIFSET: new addresses, DNS servers, gateway,
// identity and clock for the appliance, stored in the host settings and applied
// by restarting the network-facing services.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "misc/misc.h"
#include "protocol/auth.h"
#include "protocol/netif.h"
#include "protocol/transport.h"
#include "service/clock_setters.h"
#include "service/handlers.h"
#include "service/netchange.h"
#include "service/sources.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr char kIfconfig[] = "ifconfig";  // found through PATH
constexpr char kDhcpcd[] = "/sbin/dhcpcd";
constexpr int64_t kMinChangeInterval = 2;  // seconds between two changes

uint32_t net_to_host(uint32_t a) { return ntohl(a); }
uint32_t host_to_net(uint32_t a) { return htonl(a); }
std::string dotted_net(uint32_t a) { return IpText(net_to_host(a)); }

// ---- validation -------------------------------------------------------------------

struct AddressRule {
  int line;
  bool (*refused)(uint32_t ip, uint32_t mask);  // host order
};

constexpr AddressRule kAddressRules[] = {
    {392, [](uint32_t ip, uint32_t mask) { return ip == 0 || ip == 0xFFFFFFFF || ip == 0x7F000001 || mask == 0; }},
    {396, [](uint32_t ip, uint32_t) { return (ip >> 24) >= 224; }},
    {400, [](uint32_t ip, uint32_t mask) { return ip == (ip & mask); }},  // the network's own address
    {404, [](uint32_t ip, uint32_t mask) { return ip == (ip | ~mask); }},  // its broadcast address
    {408, [](uint32_t ip, uint32_t) { return (ip & 0xff) == 255; }},
};

// ---- storing ------------------------------------------------------------------------

int write_info(const char* key, const std::string& value) {
  return set_StringbyKey(kestrun::sys_path(kInfoFile).c_str(), key, value.c_str()) == 0 ? 0 : -1;
}

// Marks DNS server n as to be cleared, with its trace line; returns the flag.
int cleared(const char* ifname, int n) {
  debug_print("[%s]dns%d clear\n", ifname, n);
  return 1;
}

// A DNS server for the settings: its dotted form, or empty when cleared or none.
std::string dns_text(const char* ifname, int n, uint32_t net_addr, int clear) {
  if (clear != 0) {
    cleared(ifname, n);
    return "";
  }
  return net_addr == 0 ? "" : dotted_net(net_addr);
}

// The settings slot of an interface: 0 for eth0 and bond0, 1 to 3 for eth1 to
// eth3, -1 for any other.
int interface_slot(const std::string& name) {
  constexpr struct {
    const char* name;
    int slot;
  } kSlots[] = {{"eth0", 0}, {"bond0", 0}, {"eth1", 1}, {"eth2", 2}, {"eth3", 3}};
  for (const auto& s : kSlots)
    if (name == s.name) return s.slot;
  return -1;
}

struct KeyValue {
  const char* key;
  std::string value;
};

int store_record(const IfInfo& rec) {
  const std::string name = rec.name;
  const int slot = interface_slot(name);
  std::vector<KeyValue> keys;
  if (rec.use_dhcp == 1) {
    debug_print("--- USE_DHCPC\n");
    if (slot == 1) keys = {{"my_ipaddress2", "dhcp"}, {"my_subnetmask2", ""}};
    else keys = {{"my_ipaddress", "dhcp"}, {"my_subnetmask", ""}, {"my_dgw", ""}, {"my_dns1", ""}, {"my_dns2", ""}};
  } else {
    debug_print("--- FIXED_IP\n");
    const std::string ip = dotted_net(rec.ip), mask = dotted_net(rec.mask);
    if (slot == 1) {
      keys = {{"my_ipaddress2", ip}, {"my_subnetmask2", mask}};
    } else if (slot < 0) {
      debug_print("--- use old routine\n");
      keys = {{"my_ipaddress", ip}, {"my_subnetmask", mask}};
    } else {
      keys = {{"my_ipaddress", ip},
              {"my_subnetmask", mask},
              {"my_dns1", dns_text(rec.name, 1, rec.dns1, rec.clear_dns1)},
              {"my_dns2", dns_text(rec.name, 2, rec.dns2, rec.clear_dns2)}};
    }
  }
  for (const KeyValue& kv : keys)
    if (write_info(kv.key, kv.value) != 0) return sys_error(EIO);
  return 0;
}

// ---- shared steps of both handlers ----------------------------------------------------

IfInfo snapshot_of(const std::string& ifname) {
  IfInfo info{};
  std::strncpy(info.name, ifname.c_str(), sizeof info.name - 1);
  libhq_GetIfInfo(&info, 0);
  return info;
}

bool too_soon() {
  if (kestrun::clock_now() - service().last_change_time >= kMinChangeInterval) return false;
  debug_print("too many ipchange packet\n");
  return true;
}

bool busy() {
  constexpr struct {
    const char* marker;
    const char* message;
  } kMarkers[] = {{kZeroFillingMarker, "now zero_filling.\n"},
                  {kFormattingMarker, "now formatting hdd.\n"},
                  {kMkraidMarker, "now creating RAID.\n"}};
  for (const auto& m : kMarkers) {
    if (!path_exists(m.marker)) continue;
    debug_print("%s", m.message);
    return true;
  }
  return false;
}

// Flash system only: the address goes straight onto the interface.
uint32_t ifconfig_only(const std::string& ifname, uint32_t ip, uint32_t mask) {
  if (libhq_SetIfconfig(ifname.c_str(), IpText(ip).c_str(), IpText(mask).c_str()) != 0) {
    debug_print(">%s:now libhq_SetIfconfig fail.\n", "ifconfig_only");
    return ACP_RESULT_REFUSED;
  }
  return ACP_RESULT_OK;
}

uint32_t restart_services(const char* fn) {
  RestartNetworking();
  RestartSmb();
  RestartAtalk();
  debug_print("%s end.\n", fn);
  service().last_change_time = kestrun::clock_now();
  return ACP_RESULT_OK;
}

// DNS server n as the settings have it now, with its trace line.
uint32_t traced_current_dns(const char* ifname, int n) {
  char text[LIBKESTRUNBIN_DNS_SIZE] = {};
  if (LibKestrunBin_GetDNS(n, 1, text) != 0) text[0] = '\0';
  debug_print("[%s]current DNS%d = [%s] len=[%d]\n", ifname, n, text, static_cast<int>(std::strlen(text)));
  uint32_t a = 0;
  return dotted_to_host(text, &a) ? host_to_net(a) : 0;
}

// A name that can only be an interface's: it travels as an argument to ifconfig
// and the DHCP client, where a leading '-' would read as an option.
bool interface_name_ok(const std::string& name) {
  if (name.empty() || name.size() > kMaxIfName || name.front() == '-') return false;
  for (char c : name)
    if (c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

// ---- the routines of the Part's interface ------------------------------------------

int SetEtherLinkIF(int mode, IfInfo* rec) {
  const char* fn = "SetEtherLinkIF";
  if (rec->use_dhcp != 0 && rec->use_dhcp != 1) {
    debug_print(">%s(%d)\n", fn, 414);
    return kErrBadDhcpFlag;
  }
  if (rec->use_dhcp == 0) {
    const uint32_t ip = net_to_host(rec->ip), mask = net_to_host(rec->mask);
    for (const AddressRule& r : kAddressRules) {
      if (!r.refused(ip, mask)) continue;
      debug_print(">%s(%d)\n", fn, r.line);
      return kErrBadAddress;
    }
  }
  if (mode == kIfInfoValidate) {
    debug_print(">%s(%d)\n", fn, 419);
    return 0;
  }
  return store_record(*rec);
}

int libhq_SetIfInfo(int mode, IfInfo* rec) { return SetEtherLinkIF(mode, rec); }

int libhq_SetIfconfig(const char* ifname, const char* address, const char* netmask) {
  kestrun::RunSpec spec;
  spec.argv = {kIfconfig, ifname, address};
  if (netmask != nullptr && netmask[0] != '\0') spec.argv.insert(spec.argv.end(), {"netmask", netmask});
  std::fflush(stdout);
  const int status = kestrun::run_tool(spec);
  return status == -1 ? -1 : kestrun::exit_code(status);
}

int ReleaseDhcpLease(const char* ifname) {
  const size_t len = ifname != nullptr ? std::strlen(ifname) : 0;
  if (len < 1 || len > kMaxIfName) return -1;
  kestrun::RunSpec spec;
  spec.argv = {kDhcpcd, "-D", "-t", "10", ifname, "-k"};
  std::string discarded;
  spec.output = &discarded;
  spec.discard_stderr = true;
  const int status = kestrun::run_tool(spec);
  return status == -1 ? -1 : kestrun::exit_code(status);
}

int SetDefaultGateway(const char* ifname, uint32_t gateway) {
  for (const char* secondary : {"eth1", "eth2", "eth3"})
    if (std::strcmp(ifname, secondary) == 0) return 0;
  return write_info("default_gateway", gateway == 0 ? "" : IpText(gateway));
}

bool SetIfEnable(const char* ifname, uint16_t enable, uint32_t* result) {
  const std::string name = ifname;
  auto cannot = [&] {
    debug_print("Failed to change interface(%s) setting. \n", ifname);
    *result = ACP_RESULT_REFUSED;
    return false;
  };
  if (name == "eth0" || name == "bond0") return cannot();
  const int index = LibKestrunBin_GetInterfaceIndex(ifname);
  if (index < 1) return cannot();
  std::string key;
  if (name.compare(0, 3, "eth") == 0) key = "my_eth" + std::to_string(index);
  else if (name.compare(0, 4, "bond") == 0) key = "my_bond" + std::to_string(index + 1);
  else return cannot();
  const auto value = setting(kInfoFile, key.c_str());
  if (!value) return cannot();
  debug_print("change interface(%s) value=%s\n", ifname, value->c_str());
  const bool on = *value == "on";
  if (enable == ACPChangeIpIfSet::kEnable) {
    if (on) {
      *result = ACP_RESULT_OK;
      return false;
    }
    if (write_info(key.c_str(), "on") != 0) return cannot();
    return true;
  }
  if (!on) {
    *result = ACP_RESULT_REFUSED;
    return false;
  }
  if (write_info(key.c_str(), "") != 0) return cannot();
  return true;
}

// ---- the handlers ------------------------------------------------------------------------

uint32_t FillChangeIpPacket(ReplyBuffer&) {
  const char* fn = "FillChangeIpPacket";
  const std::string& ifname = AcpIfname();
  // 1.
  const IfInfo snapshot = snapshot_of(ifname);
  // 2.
  if (too_soon()) return ACP_RESULT_REFUSED;
  // 3. The password counts only in a request of the expected size.
  const auto payload = AcpPayload();
  const ACPChangeIp req = DecodeACPChangeIp(payload.data(), payload.size());
  debug_print("flag=0x%04x\n", req.flag);
  uint8_t password[ACPChangeIp::kPasswordLen] = {};
  if (AcpOptionSize() == ACPChangeIp::kExpectedSize) std::memcpy(password, req.password.data(), sizeof password);
  if (!IsAuthenticatedRequester() && ApsChangeIpPasswdCheck(password) != ACP_RESULT_OK) return ACP_RESULT_PASSWORD;
  // 4.
  if (busy()) return ACP_RESULT_REFUSED;
  // 5.
  if (starting_mode() == 2)
    return (req.change_mask & ACPChangeIp::kChangeAddress) ? ifconfig_only(ifname, req.ip, req.mask) : ACP_RESULT_OK;
  // 6. A host name or work group that our checks refuse is reported in the
  // result; the request's other changes are still made, in their order.
  bool name_refused = false;
  if (req.change_mask & ACPChangeIp::kChangeHostname) {
    if (libhq_SetApHostName(req.hostname.c_str(), 0, ifname.c_str()) == kErrHostName) name_refused = true;
    debug_print("libhq_SetApHostName().\n");
  }
  if (req.change_mask & ACPChangeIp::kChangeGroup) {
    if (libhq_SetGroupName(req.group.c_str(), 0) == kErrGroupName) name_refused = true;
    debug_print("libhq_SetGroupName().\n");
  }
  if (req.change_mask & ACPChangeIp::kChangeDateTime) {
    const auto& t = req.time;
    libhq_SetDateAndTime(0, t[0], t[1], t[2], t[3], t[4], t[5], 0);
    debug_print("libhq_SetDateAndTime(). year=%d month=%d\n", t[0], t[1]);
  }
  if (req.change_mask & ACPChangeIp::kChangeTimeZone) {
    SetTimeZoneMinutes(req.time_zone);
    debug_print("Set tmiezone. time_zone=%ld\n", static_cast<long>(req.time_zone));
  }
  IfInfo rec{};
  const bool address = (req.change_mask & ACPChangeIp::kChangeAddress) != 0;
  if (address) {
    std::strncpy(rec.name, ifname.c_str(), sizeof rec.name - 1);
    rec.ip = host_to_net(req.ip);
    rec.mask = host_to_net(req.mask);
    if (req.flag & FLAG_DHCP) {
      debug_print("acpip->flag & FLAG_DHCP == TRUE\n");
      rec.use_dhcp = 1;
      ReleaseDhcpLease(ifname.c_str());
      if (rec.ip == 0 && rec.mask == 0) {
        rec.ip = snapshot.ip;
        rec.mask = snapshot.mask;
      }
    }
    // The DNS servers stay as they are.
    rec.dns1 = traced_current_dns(rec.name, 1);
    rec.dns2 = traced_current_dns(rec.name, 2);
    rec.clear_dns1 = rec.dns1 == 0;
    rec.clear_dns2 = rec.dns2 == 0;
    debug_print("IP address = %s\n", dotted_net(rec.ip).c_str());
    debug_print("Netmask    = %s\n", dotted_net(rec.mask).c_str());
    if (libhq_SetIfInfo(kIfInfoValidate, &rec) != 0) {
      debug_print(">%s(%d):libhq_SetIfInfo fail.\n", fn, __LINE__);
      return ACP_RESULT_REFUSED;
    }
  }
  if (req.change_mask & ACPChangeIp::kChangeInitialized) libhq_SetInitializedFlag();
  if (address && libhq_SetIfInfo(kIfInfoStore, &rec) != 0) return ACP_RESULT_REFUSED;
  if (req.change_mask & ACPChangeIp::kChangeGateway) SetDefaultGateway(ifname.c_str(), req.gateway);
  const uint32_t result = restart_services(fn);
  return name_refused ? ACP_RESULT_REFUSED : result;
}

uint32_t FillChangeIpIFSetPacket(ReplyBuffer&) {
  const char* fn = "FillChangeIpIFSetPacket";
  const auto payload = AcpPayload();
  const ACPChangeIpIfSet req = DecodeACPChangeIpIfSet(payload.data(), payload.size());
  const std::string& ifname = req.ifname;
  // 1.
  const IfInfo snapshot = snapshot_of(ifname);
  if (too_soon()) return ACP_RESULT_REFUSED;
  debug_print("flag=0x%04x\n", req.flag);
  // It changes the network and carries no password: an authenticated requester only.
  if (!IsAuthenticatedRequester()) {
    debug_print(">%s: not authenticated.\n", fn);
    return ACP_RESULT_PASSWORD;
  }
  if (!interface_name_ok(ifname)) {
    debug_print(">%s: no such interface name.\n", fn);
    return ACP_RESULT_REFUSED;
  }
  if (busy()) return ACP_RESULT_REFUSED;
  // 2.
  if (starting_mode() == 2)
    return (req.change_mask & FLAG_CHANGE_IP) ? ifconfig_only(ifname, req.ip, req.mask) : ACP_RESULT_OK;
  // 3.
  constexpr uint32_t kRecordBits = FLAG_CHANGE_IP | FLAG_CHANGE_DNS1 | FLAG_CHANGE_DNS2 | FLAG_CLEAR_DNS1 | FLAG_CLEAR_DNS2;
  const bool record = (req.change_mask & kRecordBits) != 0;
  IfInfo rec{};
  if (record) {
    std::strncpy(rec.name, ifname.c_str(), sizeof rec.name - 1);
    const char* n = rec.name;
    if (req.flag & FLAG_DHCP) {
      debug_print("acpipif->flag & FLAG_DHCP == TRUE\n");
      rec.use_dhcp = 1;
      ReleaseDhcpLease(n);
      rec.ip = host_to_net(req.ip);
      rec.mask = host_to_net(req.mask);
      if (rec.ip == 0 && rec.mask == 0) {
        rec.ip = snapshot.ip;
        rec.mask = snapshot.mask;
      }
    } else {
      const uint32_t dns1 = traced_current_dns(n, 1), dns2 = traced_current_dns(n, 2);
      if (req.change_mask & FLAG_CHANGE_DNS1) rec.dns1 = host_to_net(req.dns1);
      else if (req.change_mask & FLAG_CLEAR_DNS1) rec.clear_dns1 = cleared(n, 1);
      else rec.dns1 = dns1;
      if (req.change_mask & FLAG_CHANGE_DNS2) {
        rec.dns2 = host_to_net(req.dns2);
      } else if (req.change_mask & FLAG_CLEAR_DNS2) {
        rec.clear_dns2 = cleared(n, 2);
      } else if (dns2 != 0) {
        rec.dns2 = dns2;
      } else {
        debug_print("[%s]dns2 is not setting. dns2 is 'NULL'\n", n);
        rec.clear_dns2 = 1;
      }
      const bool change_ip = (req.change_mask & FLAG_CHANGE_IP) != 0;
      rec.ip = change_ip ? host_to_net(req.ip) : snapshot.ip;
      rec.mask = change_ip ? host_to_net(req.mask) : snapshot.mask;
    }
    debug_print("[%s]IP      = %s\n", n, dotted_net(rec.ip).c_str());
    debug_print("[%s]Netmask = %s\n", n, dotted_net(rec.mask).c_str());
    if (libhq_SetIfInfo(kIfInfoValidate, &rec) != 0) {
      debug_print(">%s(%d):libhq_SetIfInfo fail.\n", fn, __LINE__);
      return ACP_RESULT_REFUSED;
    }
  }
  // 4.
  if (record && libhq_SetIfInfo(kIfInfoStore, &rec) != 0) return ACP_RESULT_REFUSED;
  // 5.
  if (req.change_mask & FLAG_CHANGE_GATEWAY) SetDefaultGateway(ifname.c_str(), req.gateway);
  // 6.
  if (req.change_mask & FLAG_CHANGE_IFENABLE) {
    uint32_t result = ACP_RESULT_OK;
    if (!SetIfEnable(ifname.c_str(), req.enable, &result)) return result;
  }
  // 7.
  return restart_services(fn);
}

}  // namespace lanagent
