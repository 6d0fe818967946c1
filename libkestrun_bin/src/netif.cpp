// Network interfaces: the kernel's interface requests, subnet arithmetic, the
// net command's record and its printing, and the per-port settings.
#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrun/base/bytes.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "netif_internal.h"

extern "C" const char target_ifs[NET_TARGET_IFS_NUM][32] = {"eth0", "eth1",  "eth2",     "eth3",  "br0",
                                                             "br1",  "wdev0", "wdev0ap0", "wdev1", "wdev1ap0"};

namespace kestrun::lib {

bool ifname_ok(const char* name) {
  if (name == nullptr) return false;
  const size_t len = strnlen(name, IFNAMSIZ);
  return len > 0 && len < IFNAMSIZ && std::strchr(name, '/') == nullptr;
}

void encode_ifmap(const IfMap& map, unsigned char out[16]) {
  ByteWriter w(out, 16);
  w.le32(static_cast<uint32_t>(map.mem_start));
  w.le32(static_cast<uint32_t>(map.mem_end));
  w.le16(map.base_addr);
  w.u8(map.irq);
  w.u8(map.dma);
  w.u8(map.port);
  w.zeros(3);
}

namespace {

constexpr char kInfoFile[] = "/etc/tavik/info";

// One interface request on a fresh IPv4 datagram socket. `fn` names the caller in
// the socket message, `message` is the request's failure message.
bool interface_request(const char* fn, const char* name, unsigned long request, const char* message,
                       ifreq* ifr) {
  if (!ifname_ok(name)) {
    std::fprintf(stderr, message, std::strerror(EINVAL));
    return false;
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::fprintf(stderr, "%s:%s\n", fn, std::strerror(errno));
    return false;
  }
  std::strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
  ifr->ifr_name[IFNAMSIZ - 1] = '\0';
  const bool ok = ioctl(s, request, ifr) == 0;
  if (!ok) std::fprintf(stderr, message, std::strerror(errno));
  close(s);
  return ok;
}

int address_query(const char* fn, const char* name, unsigned long request, const char* message,
                  in_addr* out) {
  if (out == nullptr) return -1;
  ifreq ifr{};
  if (!interface_request(fn, name, request, message, &ifr)) return -1;
  // Every one of these requests answers in the same place of the union.
  std::memcpy(out, ifr.ifr_addr.sa_data + 2, sizeof *out);
  return 0;
}

std::string dotted(const unsigned char u[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", u[0], u[1], u[2], u[3]);
  return text;
}

// A settings value of /etc/tavik/info, empty when missing.
std::string info_value(const std::string& key) {
  char value[256] = {};
  get_StringbyKey(sys_path(kInfoFile).c_str(), key.c_str(), value, sizeof value);
  return value;
}

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The first blank-separated word of a settings value.
std::string first_word(const std::string& v) {
  const size_t start = v.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return v.substr(start, v.find_first_of(" \t", start) - start);
}

enum class PortTest { kEnabled, kDhcp };

// The value a port test decides on: the port's enabled flag or address setting.
// `found` is false when the name has no port in the settings.
std::string port_value(const char* name, PortTest test, bool* found) {
  const char* fn = "LibKestrunBin_IsNetIfDhcp";
  const bool dhcp = test == PortTest::kDhcp;
  const unsigned i = static_cast<unsigned>(LibKestrunBin_GetInterfaceIndex(name)) & 0xffU;
  *found = false;
  if (starts_with(name, "bond")) {
    if (dhcp) std::printf("%s bonding\n", fn);
    const std::string members = info_value("enet_port_trunk_group_" + std::to_string(i + 1) + "_members");
    const std::string port = first_word(members);
    if (port.empty()) return "";
    *found = true;
    return info_value("enet_port_" + port + (dhcp ? "_ip_address" : "_enabled"));
  }
  if (starts_with(name, "eth")) {
    if (dhcp) std::printf("%s eth\n", fn);
    *found = true;
    return info_value("enet_port_" + std::to_string(i + 1) + (dhcp ? "_ip_address" : "_enabled"));
  }
  return "";
}

}  // namespace
}  // namespace kestrun::lib

using namespace kestrun::lib;

extern "C" {

int OpenSocket(void) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) std::perror("socket fail");
  return s;
}

int Netdev_GetHwAddr(const char* name, unsigned char hwaddr[6]) {
  if (hwaddr == nullptr) return -1;
  ifreq ifr{};
  if (!interface_request("Netdev_GetHwAddr", name, SIOCGIFHWADDR, "SIOCSIFHWADDR :%s\n", &ifr)) return -1;
  std::memcpy(hwaddr, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

int Netdev_GetIpAddr(const char* name, in_addr* addr) {
  return address_query("Netdev_GetIpAddr", name, SIOCGIFADDR, "SIOCGIFADDR :%s\n", addr);
}

int Netdev_GetDstAddr(const char* name, in_addr* addr) {
  return address_query("Netdev_GetDstAddr", name, SIOCGIFDSTADDR, "SIOCGIFDSTADDR :%s\n", addr);
}

int Netdev_GetNetmask(const char* name, in_addr* mask) {
  return address_query("Netdev_GetNetmask", name, SIOCGIFNETMASK, "SIOCGIFNETMASK :%s\n", mask);
}

int Netdev_GetBroadAddr(const char* name, in_addr* addr) {
  return address_query("Netdev_GetBroadAddr", name, SIOCGIFBRDADDR, "SIOCGIFBRDADDR :%s\n", addr);
}

int Netdev_GetMtu(const char* name) {
  ifreq ifr{};
  if (!interface_request("Netdev_GetMtu", name, SIOCGIFMTU, "SIOCGIFMTU :%s\n", &ifr)) return -1;
  return ifr.ifr_mtu;
}

int Netdev_GetFlags(const char* name) {
  ifreq ifr{};
  if (!interface_request("Netdev_GetFlags", name, SIOCGIFFLAGS, "SIOCGIFFLAGS :%s\n", &ifr)) return -1;
  return static_cast<int16_t>(ifr.ifr_flags);
}

int Netdev_GetIfIndex(const char* name) {
  ifreq ifr{};
  if (!interface_request("Netdev_GetIfIndex", name, SIOCGIFINDEX, "SIOCGIFINDEX :%s\n", &ifr)) return -1;
  return ifr.ifr_ifindex;
}

int Netdev_GetMetric(const char* name) {
  ifreq ifr{};
  if (!interface_request("Netdev_GetMetric", name, SIOCGIFMETRIC, "SIOCGIFMETRIC :%s\n", &ifr)) return -1;
  return ifr.ifr_metric;
}

int Netdev_GetMap(const char* name, unsigned char map[16]) {
  if (map == nullptr) return -1;
  ifreq ifr{};
  if (!interface_request("Netdev_GetMap", name, SIOCGIFMAP, "SIOCGIFMAP :%s\n", &ifr)) return -1;
  IfMap m;
  m.mem_start = ifr.ifr_map.mem_start;
  m.mem_end = ifr.ifr_map.mem_end;
  m.base_addr = ifr.ifr_map.base_addr;
  m.irq = ifr.ifr_map.irq;
  m.dma = ifr.ifr_map.dma;
  m.port = ifr.ifr_map.port;
  encode_ifmap(m, map);
  return 0;
}

int Netdev_SetIpAddr(const char* name, in_addr addr, in_addr mask) {
  auto set = [&](unsigned long request, const char* message, in_addr value) {
    ifreq ifr{};
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = value;
    std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    return interface_request("Netdev_SetIpAddr", name, request, message, &ifr);
  };
  if (!set(SIOCSIFADDR, "SIOCSIFADDR :%s\n", addr)) return -1;
  return set(SIOCSIFNETMASK, "SIOCSIFNETMASK :%s\n", mask) ? 0 : -1;
}

int getmac(void) { return -1; }

int getifinfo(const char* name) {
  const char* n = name != nullptr ? name : "";
  unsigned char mac[6];
  if (Netdev_GetHwAddr(name, mac) == 0)
    std::printf("MACADRS_%s=%02X:%02X:%02X:%02X:%02X:%02X\n", n, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  else
    std::printf("MACADRS_%s=error\n", n);

  struct AddressLine {
    const char* label;
    int (*query)(const char*, in_addr*);
  };
  static constexpr AddressLine kAddressLines[] = {
      {"IPADDRS", Netdev_GetIpAddr}, {"BCAST", Netdev_GetBroadAddr}, {"NETMASK", Netdev_GetNetmask}};
  for (const AddressLine& line : kAddressLines) {
    in_addr a{};
    unsigned char u[4];
    if (line.query(name, &a) == 0) {
      std::memcpy(u, &a, 4);
      std::printf("%s_%s=%s\n", line.label, n, dotted(u).c_str());
    } else {
      std::printf("%s_%s=error\n", line.label, n);
    }
  }

  const int mtu = Netdev_GetMtu(name);
  if (mtu >= 1) std::printf("MTU_%s=%d\n", n, mtu);
  else std::printf("MTU_%s=error\n", n);
  const int flags = Netdev_GetFlags(name);
  if (flags >= 0) std::printf("FLAG_%s=0x%x\n", n, static_cast<unsigned>(flags));
  else std::printf("FLAG_%s=error\n", n);
  const int index = Netdev_GetIfIndex(name);
  if (index >= 0) std::printf("IFINDEX_%s=%d\n", n, index);
  else std::printf("IFINDEX_%s=error\n", n);
  return 0;
}

int LibKestrunBin_Init(host_info* info) {
  if (info == nullptr) return -1;
  info->ip = {};
  info->mask = {};
  info->net_addr = {};
  info->mask_size = 0;
  return 0;
}

int LibKestrunBin_GetIpInfo(const char* name, ip_info* ip) {
  if (ip == nullptr) return -1;
  in_addr a{};
  if (Netdev_GetIpAddr(name, &a) != 0) return -1;
  std::memcpy(ip->u_ip, &a, 4);
  return 0;
}

int LibKestrunBin_GetNetmask(const char* name, ip_info* mask) {
  if (mask == nullptr) return -1;
  in_addr a{};
  if (Netdev_GetNetmask(name, &a) != 0) return -1;
  std::memcpy(mask->u_ip, &a, 4);
  return 0;
}

int LibKestrunBin_GetNetip(const ip_info* ip, const ip_info* mask, ip_info* net) {
  if (ip == nullptr || mask == nullptr || net == nullptr) return -1;
  for (int i = 0; i < 4; ++i) net->u_ip[i] = static_cast<unsigned char>(ip->u_ip[i] & mask->u_ip[i]);
  return 0;
}

uint32_t LibKestrunBin_GetMaskSize(const ip_info* mask) {
  if (mask == nullptr) return 0;
  // A byte of a contiguous mask's edge decides the size; a stray byte adds nothing.
  struct Edge {
    unsigned char byte;
    uint32_t bits;
  };
  static constexpr Edge kEdges[] = {{254, 7}, {252, 6}, {248, 5}, {240, 4}, {224, 3}, {192, 2}, {128, 1}, {0, 0}};
  uint32_t total = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char b = mask->u_ip[i];
    if (debug > 9) std::printf("%s:mask->u_ip[%d]=%u\n", "LibKestrunBin_GetMaskSize", i, b);
    if (b == 255) {
      total += 8;
      if (debug > 9) std::printf("mask_size +8\n");
    } else {
      const Edge* edge = nullptr;
      for (const Edge& e : kEdges)
        if (e.byte == b) edge = &e;
      if (edge != nullptr) {
        total += edge->bits;
        if (debug > 9) std::printf("mask_size +%u\n", edge->bits);
        break;
      }
    }
    if (debug > 9) std::printf("mask_size=%u\n", total);
  }
  return total;
}

int LibKestrunBin_IpAtoU(ip_info* ip) {
  if (ip == nullptr) return -1;
  unsigned char u[4] = {};
  const char* p = ip->sz_ip;
  const char* end = ip->sz_ip + strnlen(ip->sz_ip, sizeof ip->sz_ip);
  bool ok = true;
  for (int part = 0; part < 4 && ok; ++part) {
    unsigned value = 0;
    const char* start = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<unsigned>(*p - '0')) % 256;
    ok = p > start && (part == 3 ? p == end : (p < end && *p == '.'));
    if (ok && part < 3) ++p;
    u[part] = static_cast<unsigned char>(value);
  }
  if (!ok) std::memset(u, 0, sizeof u);
  std::memcpy(ip->u_ip, u, 4);
  if (debug > 9)
    for (int i = 0; i < 4; ++i) std::printf("u_ip[%d]=%u\n", i, ip->u_ip[i]);
  return ok ? 0 : -1;
}

int LibKestrunBin_FillInfo(host_info* info, const char* name) {
  if (info == nullptr || name == nullptr) return -1;
  // The name may be the record's own (the net command fills it from -i).
  char copy[sizeof info->if_name];
  std::snprintf(copy, sizeof copy, "%s", name);
  LibKestrunBin_Init(info);
  std::memcpy(info->if_name, copy, sizeof copy);
  if (LibKestrunBin_GetIpInfo(name, &info->ip) != 0 || LibKestrunBin_GetNetmask(name, &info->mask) != 0) return -1;
  info->mask_size = LibKestrunBin_GetMaskSize(&info->mask);
  LibKestrunBin_GetNetip(&info->ip, &info->mask, &info->net_addr);
  return 0;
}

int LibKestrunBin_PrintNetInfo(const host_info* info, int selection) {
  if (info == nullptr) return -1;
  const bool labels = (selection & NET_SHOW_LABELS) != 0;
  const std::string mask_size = std::to_string(info->mask_size);
  struct Field {
    int bit;
    const char* label;
    std::string value;
  };
  const Field fields[] = {
      {NET_SHOW_IFNAME, "if_name  :", std::string(info->if_name, strnlen(info->if_name, sizeof info->if_name))},
      {NET_SHOW_HOSTNAME, "hostname :", std::string(info->hostname, strnlen(info->hostname, sizeof info->hostname))},
      {NET_SHOW_IP, "ip       :", dotted(info->ip.u_ip)},
      {NET_SHOW_MASK, "mask     :", dotted(info->mask.u_ip)},
      {NET_SHOW_MASK_SIZE, "mask_size:", mask_size},
      {NET_SHOW_NET_ADDR, "net_addr :", dotted(info->net_addr.u_ip)},
  };
  if (labels) std::printf("\n");
  for (const Field& f : fields)
    if ((selection & f.bit) != 0) std::printf("%s%s\n", labels ? f.label : "", f.value.c_str());
  return 0;
}

int LibKestrunBin_GetNetIfNum(void) {
  DIR* dir = opendir(kestrun::sys_path("/sys/class/net").c_str());
  if (dir == nullptr) return 0;
  unsigned count = 0;
  while (const dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
  closedir(dir);
  return static_cast<int>(count % 65536);
}

int LibKestrunBin_IsExistNetIf(const char* name) {
  if (name == nullptr) return 0;
  DIR* dir = opendir(kestrun::sys_path("/sys/class/net").c_str());
  if (dir == nullptr) return 0;
  int found = 0;
  while (const dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, name) == 0) found = 1;
  closedir(dir);
  return found;
}

int LibKestrunBin_GetInterfaceIndex(const char* name) {
  if (name == nullptr) return -1;
  const char* p = name;
  while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
  if (*p == '\0') return -1;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if ((v = v * 10 + (*p - '0')) > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

int LibKestrunBin_IsBondingMode(void) {
  return !info_value("enet_port_trunk_group_1_members").empty() ||
                 !info_value("enet_port_trunk_group_2_members").empty()
             ? 1
             : 0;
}

int LibKestrunBin_IsNetIfEnabled(const char* name) {
  if (name == nullptr) return 0;
  if (starts_with(name, "lo")) return 1;
  // The first port cannot be switched off.
  if (starts_with(name, "eth") && (static_cast<unsigned>(LibKestrunBin_GetInterfaceIndex(name)) & 0xffU) == 0) return 1;
  bool found = false;
  const std::string v = port_value(name, PortTest::kEnabled, &found);
  return found && v.compare(0, 2, "on") == 0 ? 1 : 0;
}

int LibKestrunBin_IsNetIfDhcp(const char* name) {
  const char* fn = "LibKestrunBin_IsNetIfDhcp";
  std::printf("%s\n", fn);
  if (name == nullptr) return 0;
  bool dhcp = starts_with(name, "lo");
  if (!dhcp) {
    bool found = false;
    const std::string v = port_value(name, PortTest::kDhcp, &found);
    if (found) std::printf("%s value = %s\n", fn, v.c_str());
    dhcp = found && v.compare(0, 4, "dhcp") == 0;
  }
  if (!dhcp) return 0;
  std::printf("%s returning 1\n", fn);
  return 1;
}

}  // extern "C"
