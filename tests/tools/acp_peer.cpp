// acp_peer: the PC side of the namespace tests. It sends any ACP datagram (a
// header made field by field, any payload, any length) from the client port
// through an ordinary UDP socket, and prints or checks what comes back on it, so
// that the replies are judged by the receiving kernel.
//
//   acp_peer send [options]   one datagram, then the replies for a while
//   acp_peer rtt  [options]   round trips one after another, mean time printed
//   acp_peer key  [options]   a discover; prints the connection key of the reply
//   acp_peer flood [options]  discovers from COUNT made-up MAC addresses, one
//                             after another; prints the first and last key
//   acp_peer update [options] the PC side of a file update with the faults the
//                             client never makes (a step left out, a wrong
//                             size or checksum, a transfer cut short): discover
//                             (for the key and product ID), ACP_FIRMUP2 (with
//                             -A), ACP_FILESEND, the file over TCP,
//                             ACP_FILESEND_END; prints each step's result.
//                             Whole updates are sent with lanagent_client.
//   acp_peer stream [options] the file over TCP to -t:-p, nothing else
//   acp_peer sum -f FILE      the file's update checksum and how fast it was made
//   acp_peer burst [options]  COUNT copies of one datagram, GAP ms apart, and
//                             nothing awaited (with -S: from an address no one
//                             on the link holds)
//   acp_peer mix [options]    COUNT requests of eight kinds in turn: discover,
//                             ping, interface list, interface detail (of -i's
//                             name), and four the daemon refuses (another
//                             appliance's MAC, 29 bytes, an old version, an
//                             unknown code); prints how many were answered
//
// Options (both):
//   -i IFACE   interface to use (default eth0); its MAC is the connection_id
//   -t ADDR    destination address (default 255.255.255.255)
//   -p PORT    destination port (default 22936)   -s PORT  source port (22937)
//   -c CODE    command code                       -V VER   packet_version (0x1000B)
//   -H SIZE    header_size (32)                   -O SIZE  option_size (payload length)
//   -D MAC     destination_id (ff:ff:ff:ff:ff:ff) -C MAC   connection_id
//   -r VALUE   result field                       -x HEX   payload bytes
//   -L LEN     cut the datagram to LEN bytes, or pad it with zeros
//   -k KEY     connection key for -P
//   -P AT:TEXT TEXT scrambled with KEY into the payload at byte AT (which grows
//              to hold it)
//   -S ADDR    source address (bound even when this host does not hold it)
//   -g MS      gap between the datagrams of rtt and burst (0)
// send:  -w MS  listen this long (1500); -e CODE  succeed only if a reply of
//        this code came (listening stops when it does); -n  succeed only if
//        nothing came
// rtt:   -N COUNT  round trips (1000); a trip ends with any reply datagram;
//        prints the mean and the slowest trip
// burst: -N COUNT  datagrams (1000)
// key:   -c CODE (0x8020) and -C as for send; exit 1 when no discover reply came
// flood: -N COUNT  discovers (1000); MAC addresses 02:66:00:xx:xx:xx from 0
// mix:   -N COUNT  requests (1000); -D is the daemon's MAC (the answered kinds
//        are addressed to it); exit 1 when an answered kind got no reply
// update: -f FILE  the file     -d PATH  its final path on the appliance (/boot/NAME)
//        -A PASSWORD  admin password for ACP_FIRMUP2 (without it that step is skipped)
//        -I ID  product ID (the discover reply's)   -T TYPE  firmware type (16)
//        -X SUM  checksum announced (the file's)    -Z SIZE  size announced (the file's)
//        -B BYTES  send only this many bytes, then close
//        -r VALUE  the result field of ACP_FILESEND_END (the transfer's verdict)
//        exit 0 only when the finish reply carried 0
// Exit: 0 the expectation held, 1 it did not, 2 usage or system error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/bytes.h"
#include "protocol/scramble.h"
#include "service/firmup.h"

namespace {

using Mac = std::vector<uint8_t>;

struct Options {
  std::string ifname = "eth0";
  std::string to = "255.255.255.255";
  uint16_t port = 22936;
  uint16_t source_port = 22937;
  uint16_t code = 0x8040;
  uint32_t version = 0x0001000B;
  uint16_t header_size = 32;
  long option_size = -1;  // -1: the payload's length
  Mac destination_id = Mac(6, 0xff);
  Mac connection_id;
  uint32_t result = 0;
  std::vector<uint8_t> payload;
  long length = -1;  // -1: as built
  int wait_ms = 1500;
  long expect_code = -1;
  bool expect_none = false;
  long count = 1000;
  uint32_t key = 0;
  struct Scrambled {
    size_t at;
    std::string text;
  };
  std::vector<Scrambled> scrambled;
  std::string file;
  std::string dest;
  std::string admin_password;
  long product_id = -1;
  uint32_t firm_type = 16;
  long checksum = -1;
  long announced_size = -1;
  long send_bytes = -1;
  std::string source;
  int gap_ms = 0;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "acp_peer: %s\n", what);
  std::exit(2);
}

unsigned long number(const char* text) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0') fail("bad number");
  return v;
}

Mac parse_mac(const char* text) {
  Mac m(6);
  unsigned b[6];
  if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) fail("bad MAC address");
  for (int i = 0; i < 6; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(b[i]);
  return m;
}

std::vector<uint8_t> parse_hex(std::string_view text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2 != 0) fail("odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string mac_text(const uint8_t* m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

Options parse(int argc, char** argv) {
  Options o;
  int c;
  optind = 2;
  while ((c = getopt(argc, argv, "i:t:p:s:c:V:H:O:D:C:r:x:L:w:e:nN:k:P:f:d:A:I:T:X:Z:B:S:g:")) != -1) {
    switch (c) {
      case 'i': o.ifname = optarg; break;
      case 't': o.to = optarg; break;
      case 'p': o.port = static_cast<uint16_t>(number(optarg)); break;
      case 's': o.source_port = static_cast<uint16_t>(number(optarg)); break;
      case 'c': o.code = static_cast<uint16_t>(number(optarg)); break;
      case 'V': o.version = static_cast<uint32_t>(number(optarg)); break;
      case 'H': o.header_size = static_cast<uint16_t>(number(optarg)); break;
      case 'O': o.option_size = static_cast<long>(number(optarg)); break;
      case 'D': o.destination_id = parse_mac(optarg); break;
      case 'C': o.connection_id = parse_mac(optarg); break;
      case 'r': o.result = static_cast<uint32_t>(number(optarg)); break;
      case 'x': o.payload = parse_hex(optarg); break;
      case 'L': o.length = static_cast<long>(number(optarg)); break;
      case 'w': o.wait_ms = static_cast<int>(number(optarg)); break;
      case 'e': o.expect_code = static_cast<long>(number(optarg)); break;
      case 'n': o.expect_none = true; break;
      case 'N': o.count = static_cast<long>(number(optarg)); break;
      case 'k': o.key = static_cast<uint32_t>(number(optarg)); break;
      case 'P': {
        const char* colon = std::strchr(optarg, ':');
        if (colon == nullptr) fail("-P wants AT:TEXT");
        o.scrambled.push_back({static_cast<size_t>(number(std::string(optarg, static_cast<size_t>(colon - optarg)).c_str())), colon + 1});
        break;
      }
      case 'f': o.file = optarg; break;
      case 'd': o.dest = optarg; break;
      case 'A': o.admin_password = optarg; break;
      case 'I': o.product_id = static_cast<long>(number(optarg)); break;
      case 'T': o.firm_type = static_cast<uint32_t>(number(optarg)); break;
      case 'X': o.checksum = static_cast<long>(number(optarg)); break;
      case 'Z': o.announced_size = static_cast<long>(number(optarg)); break;
      case 'B': o.send_bytes = static_cast<long>(number(optarg)); break;
      case 'S': o.source = optarg; break;
      case 'g': o.gap_ms = static_cast<int>(number(optarg)); break;
      default: fail("unknown option (see the comment at the top of acp_peer.cpp)");
    }
  }
  return o;
}

Mac interface_mac(const std::string& ifname) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0 || ioctl(s, SIOCGIFHWADDR, &ifr) != 0) fail("cannot read the interface's MAC address");
  close(s);
  const auto* hw = reinterpret_cast<const uint8_t*>(ifr.ifr_hwaddr.sa_data);
  return Mac(hw, hw + 6);
}

// The payload with the scrambled passwords in place.
std::vector<uint8_t> payload_of(const Options& o) {
  std::vector<uint8_t> p = o.payload;
  for (const auto& s : o.scrambled) {
    uint8_t field[lanagent::kMaxPasswordLen] = {};
    const size_t n = lanagent::ScramblePassword(field, sizeof field, s.text.data(), s.text.size(), o.key);
    if (n == 0) fail("password too long to scramble");
    if (p.size() < s.at + n) p.resize(s.at + n, 0);
    std::memcpy(p.data() + s.at, field, n);
  }
  return p;
}

// The datagram, field by field as the protocol lays it out.
std::vector<uint8_t> build(const Options& opts) {
  Options o = opts;
  o.payload = payload_of(opts);
  std::vector<uint8_t> d(32 + o.payload.size(), 0);
  uint8_t* p = d.data();
  kestrun::store_le16(p, o.header_size);
  kestrun::store_le32(p + 4, o.version);
  kestrun::store_le16(p + 8, o.code);
  kestrun::store_le16(p + 10, static_cast<uint16_t>(o.option_size >= 0 ? o.option_size : static_cast<long>(o.payload.size())));
  const Mac conn = o.connection_id.empty() ? interface_mac(o.ifname) : o.connection_id;
  std::memcpy(p + 16, conn.data(), 6);
  std::memcpy(p + 22, o.destination_id.data(), 6);
  kestrun::store_le32(p + 28, o.result);
  if (!o.payload.empty()) std::memcpy(p + 32, o.payload.data(), o.payload.size());
  if (o.length >= 0) d.resize(static_cast<size_t>(o.length), 0);
  return d;
}

int open_socket(const Options& o) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, o.ifname.c_str(), static_cast<socklen_t>(o.ifname.size())) != 0)
    fail("cannot bind to the interface");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(o.source_port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!o.source.empty()) {
    // A forged source: the kernel sends from an address it does not hold
    // (a transparent socket's route ignores whose the source is; needs root).
    setsockopt(s, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
    if (setsockopt(s, IPPROTO_IP, IP_TRANSPARENT, &one, sizeof one) != 0) fail("cannot send from another address");
    if (inet_pton(AF_INET, o.source.c_str(), &a.sin_addr) != 1) fail("bad source address");
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("cannot bind the source port");
  return s;
}

sockaddr_in destination(const Options& o) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(o.port);
  if (inet_pton(AF_INET, o.to.c_str(), &to.sin_addr) != 1) fail("bad destination address");
  return to;
}

void send_datagram(int s, const sockaddr_in& to, const std::vector<uint8_t>& d) {
  if (sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != static_cast<ssize_t>(d.size()))
    fail(errno == ENETUNREACH ? "send failed: network unreachable" : "send failed");
}

int64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void print_reply(const sockaddr_in& from, const uint8_t* p, size_t n) {
  char addr[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
  std::printf("reply from=%s:%u len=%zu", addr, ntohs(from.sin_port), n);
  if (n >= 32) {
    std::printf(" header_size=%u version=0x%08x code=0x%04x option_size=%u conn=%s dest=%s result=0x%08x",
                kestrun::load_le16(p), kestrun::load_le32(p + 4), kestrun::load_le16(p + 8), kestrun::load_le16(p + 10),
                mac_text(p + 16).c_str(), mac_text(p + 22).c_str(), kestrun::load_le32(p + 28));
  }
  std::printf(" payload=");
  for (size_t i = n >= 32 ? 32 : 0; i < n; ++i) std::printf("%02x", p[i]);
  std::printf("\n");
  std::fflush(stdout);
}

int cmd_send(const Options& o) {
  int s = open_socket(o);
  send_datagram(s, destination(o), build(o));
  int replies = 0;
  bool expected_seen = false;
  const int64_t deadline = now_us() + int64_t{o.wait_ms} * 1000;
  for (;;) {
    const int64_t left = deadline - now_us();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1000) + 1) <= 0) continue;
    uint8_t buf[65536];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) continue;
    ++replies;
    print_reply(from, buf, static_cast<size_t>(n));
    if (o.expect_code >= 0 && n >= 32 && kestrun::load_le16(buf + 8) == o.expect_code) {
      expected_seen = true;
      break;  // what was awaited came
    }
  }
  close(s);
  std::printf("replies=%d\n", replies);
  if (o.expect_none) return replies == 0 ? 0 : 1;
  if (o.expect_code >= 0) return expected_seen ? 0 : 1;
  return 0;
}

int cmd_rtt(const Options& o) {
  int s = open_socket(o);
  const sockaddr_in to = destination(o);
  const std::vector<uint8_t> d = build(o);
  long done = 0;
  int64_t total = 0, slowest = 0;
  for (long i = 0; i < o.count; ++i) {
    if (i > 0 && o.gap_ms > 0) usleep(static_cast<useconds_t>(o.gap_ms) * 1000);
    const int64_t start = now_us();
    send_datagram(s, to, d);
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    uint8_t buf[65536];
    if (recv(s, buf, sizeof buf, 0) < 0) break;
    const int64_t trip = now_us() - start;
    total += trip;
    slowest = std::max(slowest, trip);
    ++done;
  }
  close(s);
  if (done == 0) {
    std::printf("round_trips=0\n");
    return 1;
  }
  std::printf("round_trips=%ld mean_us=%.1f max_us=%lld\n", done, static_cast<double>(total) / static_cast<double>(done),
              static_cast<long long>(slowest));
  return done == o.count ? 0 : 1;
}

int cmd_burst(const Options& o) {
  int s = open_socket(o);
  const sockaddr_in to = destination(o);
  const std::vector<uint8_t> d = build(o);
  for (long i = 0; i < o.count; ++i) {
    if (i > 0 && o.gap_ms > 0) usleep(static_cast<useconds_t>(o.gap_ms) * 1000);
    send_datagram(s, to, d);
  }
  close(s);
  std::printf("sent=%ld\n", o.count);
  return 0;
}

// The first discover reply to one discover request, or false after `wait_ms`.
bool discover_reply(int s, const Options& o, uint32_t* key, std::string* from, uint32_t* product_id = nullptr) {
  send_datagram(s, destination(o), build(o));
  const int64_t deadline = now_us() + int64_t{o.wait_ms} * 1000;
  for (;;) {
    const int64_t left = deadline - now_us();
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1000) + 1) <= 0) continue;
    uint8_t buf[65536];
    sockaddr_in a{};
    socklen_t al = sizeof a;
    const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &al);
    // Replies to other requesters come by broadcast too: only ours counts.
    const Mac conn = o.connection_id.empty() ? interface_mac(o.ifname) : o.connection_id;
    if (n < 32 + 16 || (kestrun::load_le16(buf + 8) & 0xFFF5) != 0xC020 ||
        std::memcmp(buf + 22, conn.data(), 6) != 0)
      continue;
    *key = kestrun::load_le32(buf + 32 + 12);  // the key field travels as it is
    if (product_id != nullptr && n >= 32 + 164) *product_id = kestrun::load_le32(buf + 32 + 160);
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, addr, sizeof addr);
    *from = addr;
    return true;
  }
}

int cmd_key(const Options& opts) {
  Options o = opts;
  if (o.code == 0x8040) o.code = 0x8020;
  int s = open_socket(o);
  uint32_t key = 0;
  std::string from;
  const bool got = discover_reply(s, o, &key, &from);
  close(s);
  if (!got) {
    std::printf("no discover reply\n");
    return 1;
  }
  std::printf("key=0x%08x from=%s\n", key, from.c_str());
  return 0;
}

Mac flood_mac(long i) {
  return {0x02, 0x66, 0x00, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

int cmd_flood(const Options& opts) {
  Options o = opts;
  o.code = 0x8020;
  int s = open_socket(o);
  long replies = 0;
  uint32_t first = 0, last = 0;
  for (long i = 0; i < o.count; ++i) {
    o.connection_id = flood_mac(i);
    uint32_t key = 0;
    std::string from;
    if (!discover_reply(s, o, &key, &from)) continue;
    if (replies++ == 0) first = key;
    last = key;
  }
  close(s);
  std::printf("replies=%ld first=%s first_key=0x%08x last=%s last_key=0x%08x\n", replies,
              mac_text(flood_mac(0).data()).c_str(), first, mac_text(flood_mac(o.count - 1).data()).c_str(), last);
  return replies == o.count ? 0 : 1;
}

// ---- file update ---------------------------------------------------------------

// The first reply of `code`, within `ms`; its result.
bool await_reply(int s, uint16_t code, int ms, uint32_t* result) {
  const int64_t deadline = now_us() + int64_t{ms} * 1000;
  for (;;) {
    const int64_t left = deadline - now_us();
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1000) + 1) <= 0) continue;
    uint8_t buf[65536];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 32 || kestrun::load_le16(buf + 8) != code) continue;
    *result = kestrun::load_le32(buf + 28);
    return true;
  }
}

// One request of the exchange and its reply; prints "NAME result=0x..." (or
// "NAME no reply"). True when the result was 0.
bool exchange(int s, const Options& base, const char* name, uint16_t code, const std::vector<uint8_t>& payload,
              uint32_t verdict, int wait_ms, uint32_t* result = nullptr) {
  Options o = base;
  o.code = code;
  o.payload = payload;
  o.scrambled.clear();
  o.result = verdict;
  o.option_size = -1;
  send_datagram(s, destination(o), build(o));
  uint32_t r = 0;
  if (!await_reply(s, static_cast<uint16_t>(code | 0x4000), wait_ms, &r)) {
    std::printf("%s no reply\n", name);
    std::fflush(stdout);
    return false;
  }
  std::printf("%s result=0x%08x\n", name, r);
  std::fflush(stdout);
  if (result != nullptr) *result = r;
  return r == 0;
}

std::vector<uint8_t> read_whole(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) fail("cannot read the file");
  std::vector<uint8_t> data;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(fp);
  return data;
}

// Sends `limit` bytes of the file (all when negative) over one TCP connection
// from the interface to addr:port, then closes. Returns the bytes sent.
int64_t stream_file(const Options& o, const std::string& addr, uint16_t port, long limit) {
  int fd = open(o.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the file");
  struct stat st {};
  fstat(fd, &st);
  const int64_t total = limit >= 0 ? std::min<int64_t>(limit, st.st_size) : st.st_size;
  int c = -1;
  for (int attempt = 0; attempt < 100 && c < 0; ++attempt) {
    c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(c, SOL_SOCKET, SO_BINDTODEVICE, o.ifname.c_str(), static_cast<socklen_t>(o.ifname.size()));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, addr.c_str(), &to.sin_addr) != 1) fail("bad destination address");
    if (connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(c);
      c = -1;
      usleep(20000);
    }
  }
  if (c < 0) fail("cannot connect");
  int64_t sent = 0;
  off_t offset = 0;
  while (sent < total) {
    const ssize_t n = sendfile(c, fd, &offset, static_cast<size_t>(std::min<int64_t>(total - sent, 1 << 30)));
    if (n <= 0) break;
    sent += n;
  }
  close(fd);
  close(c);
  return sent;
}

int cmd_update(const Options& opts) {
  Options o = opts;
  if (o.file.empty()) fail("update wants -f FILE");
  const std::vector<uint8_t> data = read_whole(o.file);
  if (o.dest.empty()) o.dest = "/boot/" + o.file.substr(o.file.rfind('/') + 1);
  int s = open_socket(o);
  Options disc = o;
  disc.code = 0x8020;
  disc.scrambled.clear();
  disc.payload.clear();
  uint32_t key = 0, product = 0;
  std::string from;
  if (!discover_reply(s, disc, &key, &from, &product)) fail("no discover reply");
  if (o.to == "255.255.255.255") o.to = from;
  if (o.product_id >= 0) product = static_cast<uint32_t>(o.product_id);

  if (!o.admin_password.empty()) {
    std::vector<uint8_t> p(40, 0);
    kestrun::store_le32(p.data(), o.firm_type);
    kestrun::store_le32(p.data() + 4, product);
    if (lanagent::ScramblePassword(p.data() + 8, 32, o.admin_password.data(), o.admin_password.size(), key) == 0)
      fail("password too long to scramble");
    if (!exchange(s, o, "firmup2", 0x8080, p, 0, 5000)) return 1;
  }
  // The appliance's own checksum.
  lanagent::FirmwareChecksum checksum;
  checksum.add(data);
  const uint32_t sum = checksum.value();
  std::vector<uint8_t> p(268, 0);
  kestrun::store_le32(p.data(), product);
  kestrun::store_le32(p.data() + 4, static_cast<uint32_t>(o.announced_size >= 0 ? o.announced_size : static_cast<long>(data.size())));
  kestrun::store_le32(p.data() + 8, o.checksum >= 0 ? static_cast<uint32_t>(o.checksum) : sum);
  std::memcpy(p.data() + 12, o.dest.data(), std::min<size_t>(o.dest.size(), 256));
  if (!exchange(s, o, "filesend", 0x8B10, p, 0, 5000)) return 1;
  const int64_t sent = stream_file(o, o.to, 22936, o.send_bytes);
  std::printf("sent=%lld\n", static_cast<long long>(sent));
  uint32_t end = 0;
  // A failed end check gets no finish reply.
  if (!exchange(s, o, "end", 0x8B20, {}, o.result, 30000, &end)) return 1;
  uint32_t finish = 0;
  const bool got = await_reply(s, 0xCB21, 60000, &finish);
  if (!got) std::printf("finish no reply\n");
  else std::printf("finish result=0x%08x\n", finish);
  close(s);
  return got && finish == 0 ? 0 : 1;
}

int cmd_stream(const Options& o) {
  if (o.file.empty()) fail("stream wants -f FILE");
  const int64_t start = now_us();
  const int64_t sent = stream_file(o, o.to, o.port, o.send_bytes);
  std::printf("bytes=%lld us=%lld\n", static_cast<long long>(sent), static_cast<long long>(now_us() - start));
  return 0;
}

// The same checksum the appliance makes, by the appliance's own code.
int cmd_sum(const Options& o) {
  if (o.file.empty()) fail("sum wants -f FILE");
  int fd = open(o.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the file");
  uint32_t sum = 0;
  uint64_t size = 0;
  const int64_t start = now_us();
  const bool ok = lanagent::file_checksum(fd, &sum, &size);
  const int64_t us = now_us() - start;
  close(fd);
  if (!ok) fail("cannot read the file");
  std::printf("checksum=0x%08x size=%llu us=%lld\n", sum, static_cast<unsigned long long>(size), static_cast<long long>(us));
  return 0;
}

// Requests of every kind the daemon meets, answered or refused, one after
// another; each answered one is awaited before the next goes out, so the daemon
// has handled everything sent before it.
int cmd_mix(const Options& o) {
  int s = open_socket(o);
  const sockaddr_in to = destination(o);
  struct Kind {
    uint16_t code;
    bool answered;
    void (*shape)(Options& k);
  };
  constexpr Kind kKinds[] = {
      {0x8020, true, [](Options&) {}},
      {0x8040, true, [](Options&) {}},
      {0x8D70, true, [](Options&) {}},
      {0x8D80, true, [](Options& k) {
         k.payload.assign(16, 0);
         std::memcpy(k.payload.data(), k.ifname.data(), std::min<size_t>(k.ifname.size(), 15));
       }},
      {0x8040, false, [](Options& k) { k.destination_id = {0x02, 0x66, 0x00, 0x00, 0x00, 0x99}; }},
      {0x8040, false, [](Options& k) { k.length = 29; }},
      {0x8040, false, [](Options& k) { k.version = 0x0000FFFF; }},
      {0x8FF0, false, [](Options&) {}},
  };
  std::vector<std::vector<uint8_t>> datagrams;
  for (const Kind& kind : kKinds) {
    Options k = o;
    k.code = kind.code;
    kind.shape(k);
    datagrams.push_back(build(k));
  }
  long answered = 0, missed = 0;
  uint8_t buf[65536];
  for (long i = 0; i < o.count; ++i) {
    const size_t n = static_cast<size_t>(i) % datagrams.size();
    send_datagram(s, to, datagrams[n]);
    if (!kKinds[n].answered) continue;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 2000) > 0 && recv(s, buf, sizeof buf, 0) >= 0) ++answered;
    else ++missed;
  }
  close(s);
  std::printf("requests=%ld answered=%ld missed=%ld\n", o.count, answered, missed);
  return missed == 0 ? 0 : 1;
}

struct SubCommand {
  const char* name;
  int (*run)(const Options&);
};

constexpr SubCommand kSubCommands[] = {
    {"send", cmd_send},
    {"rtt", cmd_rtt},
    {"burst", cmd_burst},
    {"key", cmd_key},
    {"flood", cmd_flood},
    {"update", cmd_update},
    {"stream", cmd_stream},
    {"sum", cmd_sum},
    {"mix", cmd_mix},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: acp_peer send|rtt [options]");
  for (const SubCommand& c : kSubCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(parse(argc, argv));
  fail("unknown sub-command");
}
