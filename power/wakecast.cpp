#include "wakecast.h"

#include <getopt.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <net/ethernet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kestrun/base/cli.h"
#include "kestrun/base/clock.h"
#include "wakepacket.h"

namespace wakecast {
namespace {

constexpr unsigned kMac = 0x100, kHost = 0x200, kPort = 0x400, kOneShot = 0x001, kActive = 0x004, kShutdown = 0x002,
                   kTotal = 0x800, kInterval = 0x1000;

// A destination as the resolver returns it, or a link-layer address.
struct Dest {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

void usage(const char* prog) {
  std::printf("%s Version.%s modifiled by KESTRUN \n", prog, kVersion);
  std::puts("\ninterval sending exampel:");
  std::printf(" # %s -m mac_address -i ip_address [-p port] [-T timeout] [-I interval]\n", prog);
  std::puts("\noneshot sending example:");
  std::printf(" # %s -m mac_address -i ip_address {-A|-S}\n\n", prog);
  std::puts("       sorry this program is under developping.");
  std::puts("       -m : mac address to send magic packet");
  std::puts("       -i : ip address to send magic packet");
  std::puts("       -T : timeout sec. after this second send shutdown signal");
  std::puts("       -I : intarval sec. every this second send active packet");
  std::puts("       -A : send active packet to target(oneshot only)");
  std::puts("       -S : send shutdown packet to target(oneshot only)");
  std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool digits(const char* s, int64_t* out) {
  if (*s == '\0') return false;
  int64_t v = 0;
  for (; *s != '\0'; ++s) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    if (v < 100000000000LL) v = v * 10 + (*s - '0');
  }
  *out = v;
  return true;
}

// Sends one signal; true only when all 102 bytes went out.
bool send_wakecast(const power::Mac& target, const Dest& d, bool active) {
  int fd;
  const int family = d.addr.ss_family;
  if (family == AF_INET || family == AF_INET6) fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  else if (family == AF_PACKET) fd = socket(PF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
  else {
    errno = EAFNOSUPPORT;
    return false;
  }
  if (fd < 0) return false;
  const auto packet = power::build_signal(target, active);
  const ssize_t n = sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&d.addr), d.len);
  const int err = errno;
  close(fd);
  errno = err;
  if (n >= 0 && static_cast<size_t>(n) != packet.size()) errno = EMSGSIZE;
  return n == static_cast<ssize_t>(packet.size());
}

void send_all(const power::Mac& target, const std::vector<Dest>& dests, bool active) {
  for (const auto& d : dests)
    if (!send_wakecast(target, d, active)) fail("send_wakecast failed");
}

int64_t monotonic_now() {
  if (kestrun::clock_is_virtual()) return kestrun::clock_now();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

void on_every_interface(const power::Mac& target, bool active) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket failed");
  std::vector<ifreq> reqs;
  if (!power::ipv4_interfaces(fd, &reqs)) fail("ioctl SIOCGIFCONF failed");
  for (ifreq& req : reqs) {
    if (ioctl(fd, SIOCGIFINDEX, &req) != 0) {
      std::fprintf(stderr, "ioctl SIOCGIFINDEX %s failed: %s\n", req.ifr_name, std::strerror(errno));
      std::exit(1);
    }
    std::printf("  onto %s\n", req.ifr_name);
    std::fflush(stdout);
    Dest d;
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = req.ifr_ifindex;
    ll.sll_protocol = 0;
    ll.sll_hatype = 0;
    ll.sll_pkttype = 0;
    ll.sll_halen = 6;
    std::memcpy(ll.sll_addr, target.data(), 6);
    std::memcpy(&d.addr, &ll, sizeof ll);
    d.len = sizeof ll;
    if (!send_wakecast(target, d, active)) fail("send_wakecast failed");
  }
  close(fd);
}

}  // namespace

int64_t interval_wait(int64_t interval, int64_t previous, int64_t now) {
  const int64_t w = 2 * interval + previous - now;
  return w < 0 ? 0 : w;
}

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const char* prog = slash != nullptr ? slash + 1 : argv[0];
  unsigned bits = 0;
  power::Mac target{};
  std::string port = "discard";
  std::vector<Dest> dests;
  int64_t total = 300, interval = 300;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "hm:p:oi:I:T:AS")) != -1) {
    switch (c) {
      case 'm':
        if (!power::parse_mac(optarg, &target)) {
          kestrun::complain_bad_value(prog, "-m", optarg, "a MAC address (xx:xx:xx:xx:xx:xx)");
          usage(prog);
          return 1;
        }
        bits |= kMac;
        break;
      case 'p':
        port = optarg;
        bits |= kPort;
        break;
      case 'i': {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        const int rc = getaddrinfo(optarg, port.c_str(), &hints, &res);
        if (rc != 0) {
          std::fprintf(stderr, "unknown host %s: %s\n", optarg, gai_strerror(rc));
          return 1;
        }
        dests.clear();
        for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
          Dest d;
          std::memcpy(&d.addr, a->ai_addr, a->ai_addrlen);
          d.len = a->ai_addrlen;
          dests.push_back(d);
        }
        freeaddrinfo(res);
        bits |= kHost;
        break;
      }
      case 'o': bits |= kOneShot; break;
      case 'A': bits |= kActive | kOneShot; break;
      case 'S': bits |= kShutdown | kOneShot; break;
      case 'T':
      case 'I':
        if (!digits(optarg, c == 'T' ? &total : &interval)) {
          kestrun::complain_bad_value(prog, c == 'T' ? "-T" : "-I", optarg, "a number of seconds");
          usage(prog);
          return 1;
        }
        bits |= c == 'T' ? kTotal : kInterval;
        break;
      default:
        if (c == '?' && optopt != 0 && std::strchr("mpiIT", optopt) != nullptr)
          kestrun::complain_missing_value(prog, optopt);
        else if (c == '?')
          kestrun::complain_unknown_option(prog, optopt, argv, optind);
        usage(prog);
        return 0;
    }
  }
  const bool has_mac = (bits & kMac) != 0, has_host = (bits & kHost) != 0;
  const bool one_kind = ((bits & kActive) != 0) != ((bits & kShutdown) != 0);
  const bool active = (bits & kActive) != 0;
  const std::string mac = power::format_mac(target.data());
  if (optind != argc || !has_mac) {
    usage(prog);
    return 0;
  }
  if (has_host && (bits & kOneShot) == 0) {
    std::printf("send active signal to %s\n", mac.c_str());
    std::fflush(stdout);
    const int64_t t0 = monotonic_now();
    int64_t previous = t0 - interval;
    int64_t t;
    do {
      send_all(target, dests, true);
      t = monotonic_now();
      const int64_t wait = interval_wait(interval, previous, t);
      kestrun::sleep_seconds(static_cast<unsigned>(wait > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : wait));
      previous = t;
    } while (t < t0 - interval + total);
    std::printf("send shutdown signal to %s\n", mac.c_str());
    std::fflush(stdout);
    if (!dests.empty() && !send_wakecast(target, dests.back(), false)) fail("send_wakecast failed");
    return 0;
  }
  if (!one_kind) {
    usage(prog);
    return 0;
  }
  std::printf(active ? "send Active Magic Packet to %s\n" : "send Shutdown Magic Packet to %s\n", mac.c_str());
  std::fflush(stdout);
  if (has_host) send_all(target, dests, active);
  else on_every_interface(target, active);
  return 0;
}

}  // namespace wakecast
