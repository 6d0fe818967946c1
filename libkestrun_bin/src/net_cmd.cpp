// The network command entry points (net, interface renaming, Ethernet report, DNS
// reachability) and the DNS server lookup.
#include <getopt.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "netif_internal.h"

namespace kestrun::lib {

int32_t link_speed(uint16_t speed, uint16_t speed_hi) {
  const uint32_t v = (static_cast<uint32_t>(speed_hi) << 16) | speed;
  // 65535 and all ones are what the kernel reports for a speed it cannot tell.
  if (v == 65535U || v == 0xffffffffU) return 0;
  return static_cast<int32_t>(v);
}

bool nameserver_of(std::string_view line, std::string_view* address) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t f1 = line.find_first_not_of(kBlank);
  if (f1 == std::string_view::npos) return false;
  const size_t e1 = std::min(line.find_first_of(kBlank, f1), line.size());
  const size_t f2 = line.find_first_not_of(kBlank, e1);
  if (f2 == std::string_view::npos || line.substr(f1, e1 - f1) != "nameserver") return false;
  const size_t e2 = std::min(line.find_first_of(kBlank, f2), line.size());
  *address = line.substr(f2, e2 - f2);
  return true;
}

namespace {

constexpr char kResolvConf[] = "/etc/resolv.conf";
constexpr char kResolvMissing[] = "resover setting file(/etc/resolv.conf) is not exist!";
constexpr char kResolvUnreadable[] = "can't open resover setting file(/etc/resolv.conf)";

// The resolver file, opened for reading after the checks both its readers make.
FILE* open_resolver() {
  const std::string path = sys_path(kResolvConf);
  if (!IsFileExist(path.c_str())) {
    std::printf("%s\n", kResolvMissing);
    return nullptr;
  }
  FILE* fp = std::fopen(path.c_str(), "re");
  if (fp == nullptr) std::printf("%s\n", kResolvUnreadable);
  return fp;
}

// Calls fn(address) for each nameserver line until it returns true.
template <typename Fn>
bool for_each_nameserver(FILE* fp, Fn fn) {
  char* line = nullptr;
  size_t cap = 0;
  bool stopped = false;
  while (!stopped && getline(&line, &cap, fp) >= 0) {
    std::string_view addr;
    if (nameserver_of(line, &addr)) stopped = fn(std::string(addr));
  }
  std::free(line);
  return stopped;
}

void copy_text(char* dst, int size, const std::string& text, size_t max) {
  size_t len = std::min({text.size(), max, static_cast<size_t>(size) - 1});
  std::memcpy(dst, text.data(), len);
  dst[len] = '\0';
}

// ---- the net command ---------------------------------------------------------

host_info g_net_record;  // the command's one record

struct SelectionWord {
  const char* word;
  int bit;
};
// Words compared by their own length, in this order: "mask" after "mask_size".
constexpr SelectionWord kSelectionWords[] = {
    {"ip_addr", NET_SHOW_IP}, {"mask_size", NET_SHOW_MASK_SIZE}, {"mask", NET_SHOW_MASK}, {"net_addr", NET_SHOW_NET_ADDR}};

void net_usage() {
  std::printf("Kestrun net_helper command\n");
  std::printf("Version %s.%s\n", "1", "00");
  std::printf("\n");
  std::printf("    -i : specify interface name.\n");
  std::printf("    -o : option(%s %s %s %s).\n", "ip_addr", "mask", "mask_size", "net_addr");
  std::printf("         %s\t: show interface's ip address.\n", "ip_addr");
  std::printf("         %s\t\t: show interface's subnet address.\n", "mask");
  std::printf("         %s\t: show interface's subnet size.\n", "mask_size");
  std::printf("         %s\t: show interface's network address.\n", "net_addr");
  std::printf("    -c : calculation network mask, network size.\n");
  std::printf("         use like this(This example returns ip address's network address.\n");
  std::printf("         net -c -I 192.168.11.12 -M 255.255.255.0 -o net_addr\n");
  std::printf("    -I : specify IP address for calculation.\n");
  std::printf("    -M : specify netmask for calculation.\n");
  std::printf("    -h : show this message.\n");
  std::printf("\n");
  std::printf("supported interfaces are below\n");
  std::printf("         ");
  for (int i = 0; i < NET_TARGET_IFS_NUM; ++i) std::printf("%s%s", i > 0 ? ", " : "", target_ifs[i]);
  std::printf("\n");
}

void copy_field(char* dst, size_t size, const char* src) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// ---- the Ethernet report -----------------------------------------------------

constexpr int kNoDevice = -17;
constexpr int kEmptyFile = -12;

// The first line of a sysfs file of the interface; false with *missing when it
// cannot be opened, false alone when it reads empty.
bool sysfs_line(const std::string& rel, char* buf, int size, bool* missing) {
  const std::string shown = "/sys/class/net/" + rel;
  FILE* fp = std::fopen(sys_path(shown).c_str(), "re");
  *missing = fp == nullptr;
  if (fp == nullptr) {
    if (from_cmdline != 0) std::printf("Failed to open %s\n", shown.c_str());
    return false;
  }
  const bool got = std::fgets(buf, size, fp) != nullptr && buf[0] != '\0';
  std::fclose(fp);
  if (got) buf[std::strcspn(buf, "\r\n")] = '\0';
  return got;
}

int gather_eth_info(const char* name, eth_info* info) {
  if (!ifname_ok(name) || !IsDirExist(sys_path(std::string("/sys/class/net/") + name).c_str())) {
    if (from_cmdline != 0) std::printf("Specified device is not exist\n");
    return kNoDevice;
  }
  bool missing = false;
  char mac[sizeof info->mac] = {};
  if (sysfs_line(std::string(name) + "/address", mac, sizeof mac, &missing)) std::memcpy(info->mac, mac, sizeof mac);
  else if (!missing) return kEmptyFile;
  char mtu[32] = {};
  if (sysfs_line(std::string(name) + "/mtu", mtu, sizeof mtu, &missing))
    info->mtu = static_cast<int32_t>(std::strtol(mtu, nullptr, 10));
  else if (!missing) return kEmptyFile;

  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (from_cmdline != 0) std::printf("Failed to open socket\n");
    return 0;
  }
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  if (ioctl(s, SIOCETHTOOL, &ifr) != 0) {
    if (from_cmdline != 0) std::printf("Failed to ioctl\n");
  } else {
    info->link = link_speed(cmd.speed, cmd.speed_hi);
    info->duplex = cmd.duplex == DUPLEX_FULL ? 1 : 0;
  }
  close(s);
  return 0;
}

void print_eth_info(const eth_info& info) {
  std::printf("MAC=%s\n", info.mac);
  std::printf("link=%d\n", info.link);
  std::printf("duplex=%s\n", info.duplex == 1 ? "full" : "half");
  std::printf("jumboframe=enable\n");
  std::printf("mtu=%d\n", info.mtu);
}

}  // namespace
}  // namespace kestrun::lib

using namespace kestrun::lib;

extern "C" {

int LibKestrunBin_GetDNS(int n, int check_resolver, char* dst) {
  if (dst == nullptr) return -1;
  const std::string info = kestrun::sys_path("/etc/tavik/info");
  // Both values are read into buffers of the destination's size, so that the
  // copied address is at most LIBKESTRUNBIN_DNS_SIZE - 1 characters either way.
  char dns[LIBKESTRUNBIN_DNS_SIZE] = {};
  char port1[LIBKESTRUNBIN_DNS_SIZE] = {};
  get_StringbyKey(info.c_str(), ("my_dns" + std::to_string(n)).c_str(), dns, sizeof dns);
  get_StringbyKey(info.c_str(), "enet_port_1_ip_address", port1, sizeof port1);
  if (dns[0] != '\0' && port1[0] != '\0') {
    copy_text(dst, LIBKESTRUNBIN_DNS_SIZE, dns, sizeof dns);
    return 0;
  }
  if (check_resolver == 0) {
    std::printf("don't check resover setting.\n");
    return -1;
  }
  FILE* fp = open_resolver();
  if (fp == nullptr) return -1;
  int seen = 0;
  const bool found = for_each_nameserver(fp, [&](const std::string& addr) {
    if (++seen != n) return false;
    copy_text(dst, LIBKESTRUNBIN_DNS_SIZE, addr, LIBKESTRUNBIN_DNS_SIZE - 1);
    return true;
  });
  std::fclose(fp);
  return found ? 0 : -1;
}

int LibKestrunBin_IsDNSReachable(int argc, char** argv) {
  int timeout = 3, retries = 2;
  optind = 0;  // a fresh scan for every call in the process
  opterr = 0;
  int c;
  while (argv != nullptr && (c = getopt(argc, argv, "t:r:")) != -1) {
    if (c == 't') timeout = std::atoi(optarg);
    else if (c == 'r') retries = std::atoi(optarg);
  }
  FILE* fp = open_resolver();
  if (fp == nullptr) return 0;
  const bool reachable = for_each_nameserver(fp, [&](const std::string& addr) {
    std::printf("Checking reachability to %s ... ", addr.c_str());
    std::fflush(stdout);
    const std::string t = "-timeout=" + std::to_string(timeout);
    const std::string r = "-retry=" + std::to_string(retries);
    // An "address" that nslookup would take for an option is not asked.
    if (addr.empty() || addr.front() == '-') {
      std::printf("NG\n");
      return false;
    }
    // The server is asked about its own address, so each line tests its own server.
    kestrun::RunSpec spec;
    spec.argv = {"nslookup", t, r, addr, addr};
    spec.stderr_to_output = true;
    kestrun::Spawned child = kestrun::spawn_reader(spec);
    if (child.pid < 0) {
      std::printf("can't execute cmd (%s)\n", ("nslookup " + t + " " + r + " " + addr + " " + addr).c_str());
      return false;
    }
    std::string out;
    char buf[512];
    for (;;) {
      ssize_t got = read(child.out_fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    close(child.out_fd);
    const int status = kestrun::wait_child(child.pid);
    // A server that refused the question, or a tool that was not there, did not
    // answer either.
    const bool ok = out.find("timed out") == std::string::npos &&
                    out.find("no servers could be reached") == std::string::npos && kestrun::exit_code(status) != 127;
    std::printf("%s\n", ok ? "OK" : "NG");
    return ok;
  });
  std::fclose(fp);
  return reachable ? 1 : 0;
}

int LibKestrunBin_NetHelper(int argc, char** argv) {
  host_info& rec = g_net_record;
  LibKestrunBin_Init(&rec);
  if (argc == 2) {
    for (const auto& name : target_ifs)
      if (LibKestrunBin_FillInfo(&rec, name) == 0) LibKestrunBin_PrintNetInfo(&rec, -1);
    return 0;
  }
  if (argc < 2 || argv == nullptr) return -1;

  static const option kLong[] = {{nullptr, 0, nullptr, 0}};
  int selection = -1;
  bool calc = false;
  optind = 0;  // a fresh scan for every call in the process
  opterr = 0;
  int c;
  while ((c = getopt_long(argc - 1, argv + 1, "i:o:cI:M:dvVh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'i':
        copy_field(rec.if_name, sizeof rec.if_name, optarg);
        break;
      case 'o': {
        if (debug > 9) std::printf("optarg=%s\n", optarg);
        const SelectionWord* found = nullptr;
        for (const SelectionWord& w : kSelectionWords)
          if (found == nullptr && std::strncmp(optarg, w.word, std::strlen(w.word)) == 0) found = &w;
        if (found == nullptr) {
          std::printf("Invalid argument(%s)!!!\n", optarg);
          return -1;
        }
        selection = (selection == -1 ? 0 : selection) | found->bit;
        break;
      }
      case 'c':
        calc = true;
        if (debug > 9) std::printf("Entering network addr calc mode\n");
        break;
      case 'I':
        copy_field(rec.ip.sz_ip, sizeof rec.ip.sz_ip, optarg);
        if (debug > 9) std::printf("host_info.ip.sz_ip=%s\n", rec.ip.sz_ip);
        break;
      case 'M':
        copy_field(rec.mask.sz_ip, sizeof rec.mask.sz_ip, optarg);
        if (debug > 9) std::printf("host_info.mask.sz_ip=%s\n", rec.mask.sz_ip);
        break;
      case 'd':
        debug = 1;
        break;
      case 'v':
      case 'V':
        std::printf("Version %s.%s\n", "1", "00");
        return 0;
      case 'h':
        net_usage();
        return 0;
      default: {
        // A long option is accepted and ignored; anything else is refused.
        const char* word = argv[optind];  // the word just scanned (argv + 1 shifted by one)
        if (c == '?' && optopt == 0 && word != nullptr && std::strncmp(word, "--", 2) == 0) break;
        return -1;
      }
    }
  }

  if (calc) {
    for (ip_info* field : {&rec.ip, &rec.mask}) {
      if (LibKestrunBin_IpAtoU(field) != 0) {
        std::printf("Invalid argument(%s)!!!\n", field->sz_ip);
        return -1;
      }
    }
  } else if (LibKestrunBin_FillInfo(&rec, rec.if_name) != 0) {
    return -1;
  }
  rec.mask_size = LibKestrunBin_GetMaskSize(&rec.mask);
  LibKestrunBin_GetNetip(&rec.ip, &rec.mask, &rec.net_addr);
  LibKestrunBin_PrintNetInfo(&rec, selection);
  return 0;
}

int LibKestrunBin_Nameif(int argc, char** argv) {
  if (argc != 3 || argv == nullptr) {
    std::printf("Argument is wrong!");
    return -1;
  }
  if (!ifname_ok(argv[1]) || !ifname_ok(argv[2])) {
    std::printf("Can't change if name\n");
    return -1;
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::printf("Can't open socket\n");
    return -1;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, argv[1], IFNAMSIZ - 1);
  std::strncpy(ifr.ifr_newname, argv[2], IFNAMSIZ - 1);
  const bool ok = ioctl(s, SIOCSIFNAME, &ifr) == 0;
  close(s);
  if (!ok) {
    std::printf("Can't change if name\n");
    return -1;
  }
  return 0;
}

int LibKestrunBin_EthInfo(int argc, char** argv) {
  if (argc == 2 && argv != nullptr) {
    eth_info info{};
    if (gather_eth_info(argv[1], &info) != 0) return -1;
    print_eth_info(info);
    return 0;
  }
  if (argc != 1 || argv == nullptr) {
    const char* self = argv != nullptr && argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::printf("%s\n", "Argument is wrong!\n\nUsage is below\n");
    std::printf("%s <interface name>\n", self);
    std::printf("like : %s eth0\n", self);
    return -1;
  }
  const int saved = from_cmdline;
  from_cmdline = 0;
  const int ports = LibKestrunBin_GetConfValByKey("DEVICE_NETWORK_NUM");
  from_cmdline = saved;
  for (int i = 0; i < ports; ++i) {
    const std::string name = "eth" + std::to_string(i);
    eth_info info{};
    if (gather_eth_info(name.c_str(), &info) != 0) {
      if (from_cmdline != 0) std::printf("Failed to get eth information (%s)\n", name.c_str());
      return -1;
    }
    if (from_cmdline != 0) {
      std::printf("[%s]\n", name.c_str());
      print_eth_info(info);
    }
    std::printf("\n");
  }
  return 0;
}

}  // extern "C"
