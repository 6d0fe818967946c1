#include "protocol/transport.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "protocol/byte_order.h"
#include "protocol/dump.h"
#include "protocol/frame.h"
#include "protocol/netif.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::log_msg;

namespace {

constexpr uint16_t kProbePort = 39001;

// Binds the socket to the interface by name and sets address reuse and
// broadcast; on failure logs, closes it and returns false.
bool bind_to_interface(int s, const std::string& ifname) {
  if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size())) != 0) {
    log_msg(LOG_NOTICE, "could not bind socket %s\n", std::strerror(errno));
    close(s);
    return false;
  }
  int one = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    log_msg(LOG_NOTICE, "could not set broadcast option to socket: %s \n", std::strerror(errno));
    close(s);
    return false;
  }
  return true;
}

// A packet socket for sending frames only, bound to the interface's index.
// Protocol 0 registers no receive hook, so the kernel queues no copies of the
// frames that pass on the interface.
int open_send_socket(const std::string& ifname, int index_known) {
  int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (s < 0) {
    log_msg(LOG_NOTICE, "socket for send fail.: %s \n", std::strerror(errno));
    return -1;
  }
  if (!bind_to_interface(s, ifname)) return -1;
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = 0;
  sll.sll_ifindex = index_known;
  if (index_known <= 0 || bind(s, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    log_msg(LOG_NOTICE, "could not bind sock to device %s \n", std::strerror(errno));
    close(s);
    return -1;
  }
  return s;
}

int send_frame(int s, int index, const uint8_t* frame, size_t len) {
  // The frame's own Ethernet header decides where it goes; the address names the
  // interface and the protocol.
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IP);
  to.sll_ifindex = index;
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xff, 6);
  ssize_t n = sendto(s, frame, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(len) ? 0 : -1;
}

// A fact about the held interface, kept once read.
template <typename T>
struct Kept {
  bool known = false;
  T value{};
};

// The system's link: ioctl queries and packet sockets. While the daemon holds
// its interface the link keeps one query socket and the receive context's packet
// socket for replies and, while the kernel's change notices are watched, the
// interface's index, hardware and IPv4 address: a reply then costs one ARP query
// and one send. Any notice of a link or address change, a handler that changes
// them (InterfaceChanged) or a failed send makes it read them afresh.
class SystemLink final : public Link {
 public:
  bool hw_addr(const std::string& ifname, MacAddr* mac) override {
    return kept(ifname, mac_, mac, [&](MacAddr* out) { return netif_hwaddr(ifname, out, query_fd(ifname)); });
  }
  bool ipv4(const std::string& ifname, uint32_t* addr) override {
    return kept(ifname, ipv4_, addr, [&](uint32_t* out) { return netif_ipv4(ifname, out, query_fd(ifname)); });
  }
  bool netmask(const std::string& ifname, uint32_t* mask) override {
    return netif_netmask(ifname, mask, query_fd(ifname));
  }
  bool index(const std::string& ifname, int* index) {
    return kept(ifname, index_, index, [&](int* out) { return netif_index(ifname, out, query_fd(ifname)); });
  }
  int resolve(const std::string& ifname, uint32_t ip, MacAddr* mac) override { return ResolveArp(mac, ifname, ip); }
  int lookup(const std::string& ifname, uint32_t ip, MacAddr* mac) override;
  void prompt(const std::string& ifname, uint32_t ip) override;

  int send_reply_frame(const std::string& ifname, const uint8_t* frame, size_t len) override {
    int index = 0;
    if (!this->index(ifname, &index)) index = 0;  // the socket's bind fails and says so
    if (!holding(ifname)) {
      int s = open_send_socket(ifname, index);
      if (s < 0) return -1;
      int rc = send_frame(s, index, frame, len);
      int saved = errno;
      close(s);
      errno = saved;
      return rc;
    }
    int& s = acp_context().raw_fd;
    if (s < 0) s = open_send_socket(ifname, index);
    return s < 0 ? -1 : send_frame(s, index, frame, len);
  }
  int send_request_frame(const std::string& ifname, const uint8_t* frame, size_t len) override {
    const int s = acp_context().raw_fd;
    int index = 0;
    return s < 0 || !this->index(ifname, &index) ? -1 : send_frame(s, index, frame, len);
  }
  int mtu(const std::string& ifname) override {
    int m = -1;
    return netif_mtu(ifname, &m, query_fd(ifname)) ? m : -1;
  }

  void hold(const std::string& ifname) override {
    release();
    held_ = ifname;
    query_fd_ = netif_query_socket();
    // Watching starts before the first fact is read, so no change goes unseen.
    watch_fd_ = netif_watch_open();
  }
  void release() override {
    for (int* fd : {&query_fd_, &watch_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    held_.clear();
    forget();
  }
  bool refresh() override {
    if (held_.empty()) return false;
    forget();
    // The packet socket is bound to the index the interface had.
    int& s = acp_context().raw_fd;
    if (s >= 0) close(s);
    s = -1;
    return true;
  }
  int watch_fd() const override { return watch_fd_; }
  void watch_readable() override {
    if (watch_fd_ < 0) return;
    const int seen = netif_watch_drain(watch_fd_);
    if (seen == 0) return;
    if (seen < 0) {
      // Notices were lost or the socket failed: start watching afresh.
      close(watch_fd_);
      watch_fd_ = netif_watch_open();
    }
    refresh();
  }

  // The held interface's query socket, or -1 (a throw-away one) for any other.
  int query_fd(const std::string& ifname) const { return holding(ifname) ? query_fd_ : -1; }

 private:
  bool holding(const std::string& ifname) const { return !held_.empty() && ifname == held_; }

  void forget() {
    mac_ = {};
    ipv4_ = {};
    index_ = {};
  }

  // Facts are kept only while changes are watched; without the watch every
  // request reads them afresh. A failed read is never kept.
  template <typename T, typename Query>
  bool kept(const std::string& ifname, Kept<T>& k, T* out, Query query) {
    if (watch_fd_ < 0 || !holding(ifname)) return query(out);
    if (!k.known) {
      if (!query(&k.value)) return false;
      k.known = true;
    }
    *out = k.value;
    return true;
  }

  std::string held_;
  int query_fd_ = -1;
  int watch_fd_ = -1;
  Kept<MacAddr> mac_;
  Kept<uint32_t> ipv4_;
  Kept<int> index_;
};

SystemLink g_system_link;
Link* g_link = &g_system_link;
AcpContext g_ctx;

int create_sockets(const char* name, const char* ifname, uint16_t port) {
  AcpContext& c = g_ctx;
  c.ip_id = static_cast<uint16_t>(kestrun::clock_now() & 0xffff);
  if (c.udp_fd >= 0) {
    log_msg(LOG_NOTICE, "%s:socket is already created.", name);
    return -1;
  }
  const std::string iface(ifname != nullptr ? ifname : "");
  // The daemon keeps its interface's sockets and facts for its life.
  if (port == ACP_SERVER_PORT) link().hold(iface);
  MacAddr mac{};
  if (!link().hw_addr(iface, &mac)) {
    std::printf("iface [%s] test fail.\n", iface.c_str());
    std::fflush(stdout);
    log_msg(LOG_NOTICE, "can not open such device: %s \n", iface.c_str());
    link().release();
    return -1;
  }
  c.ifname = iface;

  int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (u < 0) {
    log_msg(LOG_NOTICE, "socket for recv fail: %s \n", std::strerror(errno));
    CloseApsSockets();
    return -1;
  }
  if (!bind_to_interface(u, iface)) {
    CloseApsSockets();
    return -1;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  if (bind(u, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    log_msg(LOG_NOTICE, "standalone_server > could not bind sock to device %s \n", std::strerror(errno));
    close(u);
    CloseApsSockets();
    return -1;
  }
  c.udp_fd = u;
  int index = 0;
  if (!g_system_link.index(iface, &index)) index = 0;
  c.raw_fd = open_send_socket(iface, index);
  if (c.raw_fd < 0) {
    CloseApsSockets();
    return -1;
  }
  c.local_port = port;
  return 0;
}

// Waits for the UDP socket (and the wake descriptor). 1 readable, 0 time-out,
// 2 woken, -1 error. Notices that the interface changed are read on the way.
int wait_datagram(int timeout) {
  AcpContext& c = g_ctx;
  const int watch = link().watch_fd();
  if (c.wake_fd < 0 && watch < 0 && timeout >= 0)
    return kestrun::wait_readable(c.udp_fd, static_cast<unsigned>(timeout)) ? 1 : 0;
  for (;;) {
    // Without a time limit (the daemon) the wait also serves the replies that
    // wait for an address: it wakes when the next look is due.
    const int due = timeout < 0 ? ServicePendingReplies(MonotonicMs()) : -1;
    pollfd p[3] = {{c.udp_fd, POLLIN, 0}, {c.wake_fd, POLLIN, 0}, {watch, POLLIN, 0}};
    int r = poll(p, 3, timeout < 0 ? due : timeout * 1000);
    if (r < 0) return errno == EINTR ? 2 : -1;
    if (r == 0) {
      if (timeout < 0) continue;
      return 0;
    }
    if (p[2].revents != 0) link().watch_readable();
    if (p[1].revents & POLLIN) return 2;
    if (p[0].revents != 0) return 1;
  }
}

int recv_return(int ret) {
  debug_print(">%s : ret = %d\n", "RecvApsClientCmd", ret);
  return ret;
}

}  // namespace

Link& link() { return *g_link; }

void InterfaceChanged() { link().refresh(); }
void set_link(Link* replacement) { g_link = replacement != nullptr ? replacement : &g_system_link; }

AcpContext& acp_context() { return g_ctx; }

int CreateApsSocket(const char* ifname) { return create_sockets("CreateApsSocket", ifname, ACP_SERVER_PORT); }

int CreateApsClientSocket(const char* ifname) {
  return create_sockets("CreateApsClientSocket", ifname, ACP_CLIENT_PORT);
}

int CloseApsSockets() {
  for (int* fd : {&g_ctx.udp_fd, &g_ctx.raw_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  link().release();
  return 0;
}

int RecvApsClientCmd(int timeout) {
  AcpContext& c = g_ctx;
  c.received_length = 0;
  if (!c.keep_requester) c.requester_addr = 0;
  c.last_status = RecvStatus::kError;
  if (c.udp_fd < 0) return recv_return(-1);

  switch (wait_datagram(timeout)) {
    case 0:
      RecvTimedOut();
      return -1;
    case 2:
      c.last_status = RecvStatus::kWoken;
      return -1;
    case -1:
      return recv_return(-1);
    default:
      break;
  }
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ssize_t n = recvfrom(c.udp_fd, c.buffer.data(), c.buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 1) {
    debug_print(">%s: --> cli=%s len=%d\n", "RecvFromSocket", IpText(ntohl(from.sin_addr.s_addr)).c_str(),
                static_cast<int>(n));
    return recv_return(static_cast<int>(n));
  }
  return TakeDatagram(static_cast<size_t>(n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
}

int TakeDatagram(size_t len, uint32_t from_ip, uint16_t from_port) {
  AcpContext& c = g_ctx;
  c.received_length = 0;
  if (!c.keep_requester) c.requester_addr = 0;
  debug_print(">%s: --> cli=%s len=%d\n", "RecvFromSocket", IpText(from_ip).c_str(), static_cast<int>(len));
  if (c.packet_log) LogPacket(c.buffer.data(), len, from_ip);
  debug_print(">%s : ret = %d\n", "RecvApsClientCmd", static_cast<int>(len));
  return AcceptDatagram(len, from_ip, from_port);
}

void RecvTimedOut() {
  std::printf(">%s:timeout:%s\n", "RecvFromSocket", std::strerror(ETIMEDOUT));
  std::fflush(stdout);
  g_ctx.last_status = RecvStatus::kTimeout;
  recv_return(-1);
}

int AcceptDatagram(size_t len, uint32_t from_ip, uint16_t from_port) {
  AcpContext& c = g_ctx;
  c.last_status = RecvStatus::kRejected;
  if (len > c.buffer.size()) return -1;
  uint8_t* pkt = c.buffer.data();
  const ACPHeader h = DecodeAcpHeader(pkt, len);

  MacAddr own{};
  if (!link().hw_addr(c.ifname, &own)) return -1;
  if (h.destination_id != own && !IsBroadcastId(h.destination_id.data())) {
    debug_print(">%s : This packet is not for mine.!!!! (%s)\n", "RecvApsClientCmd",
                MacText(h.destination_id.data()).c_str());
    return -1;
  }
  if (len < MINIMUM_PACKET) {
    debug_print("** recvlen < MINIMUM_PACKET\n");
    return -1;
  }
  if (h.packet_version < LOWEST_VERSION) {
    debug_print("** packet_version(%d) < LOWEST_VERSION \n", static_cast<int>(h.packet_version));
    return -1;
  }
  if (uint64_t{h.header_size} + h.option_size != len) {
    debug_print("** acph->header_size + acph->option_size != recvlen\n");
    return -1;
  }
  SwapAcpFields(pkt, len, kSwapReceived);
  DumpAcphPacket(pkt, len);

  c.received_length = static_cast<int32_t>(len);
  c.requester_port = from_port;
  c.requester_addr = from_ip;
  c.requester_id = h.connection_id;
  c.last_status = RecvStatus::kAccepted;
  return static_cast<int>(len);
}

ACPHeader AcpHeader() { return DecodeAcpHeader(g_ctx.buffer.data(), static_cast<size_t>(g_ctx.received_length)); }
uint16_t AcpCommand() { return AcpHeader().command; }
uint16_t AcpOptionSize() { return AcpHeader().option_size; }

std::span<const uint8_t> AcpPayload() {
  // Accepted datagrams are exactly header_size + option_size long.
  const ACPHeader h = AcpHeader();
  const size_t len = static_cast<size_t>(g_ctx.received_length);
  if (g_ctx.received_length <= 0 || h.header_size > len) return {};
  return {g_ctx.buffer.data() + h.header_size, len - h.header_size};
}

int32_t AcpReceivedLength() { return g_ctx.received_length; }
const std::string& AcpIfname() { return g_ctx.ifname; }
uint32_t AcpRequesterAddr() { return g_ctx.requester_addr; }
const MacAddr& AcpRequesterId() { return g_ctx.requester_id; }
Requester AcpRequester() { return {g_ctx.requester_id, g_ctx.requester_addr}; }

bool ReplyFitsOneFrame(size_t payload_len) {
  int m = link().mtu(g_ctx.ifname);
  if (m <= 0) m = 1500;
  return uint64_t{kIpHeaderLen} + kUdpHeaderLen + ACPHeader::kSize + payload_len <= static_cast<uint64_t>(m);
}

uint32_t GetReplyAddr() {
  const ACPHeader h = AcpHeader();
  if (h.command & ACP_UNICAST_BIT) return g_ctx.requester_addr;
  if (IsBroadcastId(h.destination_id.data())) return kBroadcastIp;
  return g_ctx.requester_addr;
}

void MakeAcpHeader(uint8_t* packet, uint16_t code, uint16_t payload_len, const MacAddr& destination_id,
                   uint32_t result) {
  ACPHeader h;
  h.command = code;
  h.option_size = payload_len;
  link().hw_addr(g_ctx.ifname, &h.connection_id);
  h.destination_id = destination_id;
  h.result = result;
  EncodeAcpHeader(h, packet);
  DumpAcphPacket(packet, ACPHeader::kSize + payload_len);
  SwapAcpFields(packet, ACPHeader::kSize + payload_len, kSwapForSend);
}

namespace {

// The gateway to send through when the destination cannot be resolved: for a
// requester behind a router (or any unicast request), the default gateway's
// address; kBroadcastIp when there is none or the rule gives none.
uint32_t over_router_gateway(uint32_t cli, bool unicast) {
  const char* fn = "SendPacket";
  uint32_t myip = 0, mymask = 0;
  link().ipv4(g_ctx.ifname, &myip);
  link().netmask(g_ctx.ifname, &mymask);
  debug_print(">%s : HwaddrFromArptbl failed\n", fn);
  debug_print(">%s : myip   = %s\n", fn, IpText(myip).c_str());
  debug_print(">%s : mymask = %s\n", fn, IpText(mymask).c_str());
  debug_print(">%s : cli_ip = %s\n", fn, IpText(cli).c_str());
  if (unicast) {
    debug_print(">%s : This packet is unicast request. go on.\n", fn);
  } else {
    if (((myip ^ cli) & mymask) == 0) return kBroadcastIp;
    debug_print(">%s : This packet may over router request. go on.\n", fn);
  }
  const uint32_t gw = GetDefaultGWAddr();
  if (gw == kBroadcastIp) debug_print(">%s : Can't get DefaultGW IP address.\n", fn);
  return gw;
}

void gateway_unresolved() { debug_print(">%s : Can't get DefaultGW MAC address.\n", "SendPacket"); }
void gateway_resolved() { debug_print(">%s : DefaultGW address was setted to ether_header->dst_addr.\n", "SendPacket"); }

// The Ethernet destination through the gateway, resolved as the client does
// (waiting for it).
int over_router(uint32_t cli, bool unicast, MacAddr* dst_mac) {
  const uint32_t gw = over_router_gateway(cli, unicast);
  if (gw == kBroadcastIp) return -1;
  if (link().resolve(g_ctx.ifname, gw, dst_mac) != 0) {
    gateway_unresolved();
    return -1;
  }
  gateway_resolved();
  return 0;
}

// Builds the frame to `dst_mac` and sends it; a failed send is tried once more
// with the interface's facts read afresh.
int emit_frame(bool reply, const MacAddr& dst_mac, uint16_t src_port, uint16_t dst_port, const uint8_t* packet,
               size_t len, uint32_t dst_ip) {
  const char* fn = "SendPacket";
  FrameSpec f;
  f.dst_mac = dst_mac;
  if (!link().ipv4(g_ctx.ifname, &f.src_ip)) {
    debug_print(">%s: Netdev_GetIpAddr fail.\n", fn);
    return -1;
  }
  f.dst_ip = dst_ip;
  f.src_port = src_port;
  f.dst_port = dst_port;
  f.ip_id = g_ctx.ip_id++;
  f.payload = packet;
  f.payload_len = len;
  std::array<uint8_t, kFrameBufferSize> frame;
  for (int attempt = 0;; ++attempt) {
    link().hw_addr(g_ctx.ifname, &f.src_mac);
    const size_t frame_len = BuildFrame(f, frame.data());
    if (frame_len == 0) return -1;
    debug_print(">%s:size %d\n", fn, static_cast<int>(frame_len));
    debug_print(">%s:src=0x%x(%d) dst=0x%x(%d) ip=%s len=%d\n", fn, src_port, src_port, dst_port, dst_port,
                IpText(dst_ip).c_str(), static_cast<int>(len));
    const int rc = reply ? link().send_reply_frame(g_ctx.ifname, frame.data(), frame_len)
                         : link().send_request_frame(g_ctx.ifname, frame.data(), frame_len);
    if (rc == 0) return 0;
    // What the link kept may be stale (the interface was replaced or
    // readdressed): once more with everything read afresh.
    const int err = errno;
    if (attempt > 0 || !link().refresh() || !link().ipv4(g_ctx.ifname, &f.src_ip)) {
      errno = err;
      break;
    }
  }
  const char* why = std::strerror(errno);
  log_msg(LOG_NOTICE, "cloud not send packet: %s\n", why);
  debug_print("%d @ %s : SendPacket error. %s dstport=0x%X ip=%s\n", __LINE__, __FILE__, why, dst_port,
              IpText(dst_ip).c_str());
  return -1;
}

// A reply whose destination the ARP table does not hold yet. It keeps what the
// over-router rule needs of its request, since the receive context moves on.
struct PendingReply {
  std::vector<uint8_t> packet;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t dst_ip = 0;
  uint32_t requester = 0;
  bool unicast = false;
  bool via_gateway = false;
  uint32_t resolving = 0;  // dst_ip, then the gateway's address
  int probes = 0;          // probes sent for `resolving`
  int64_t due_ms = 0;
};

std::deque<PendingReply> g_pending;

// Queues the reply and prompts the kernel to resolve its destination. 0, or -1
// when the queue is full (the reply is dropped).
int defer_reply(uint16_t src_port, uint16_t dst_port, const uint8_t* packet, size_t len, uint32_t dst_ip) {
  if (g_pending.size() >= kMaxPendingReplies) {
    debug_print(">%s : no ARP entry for %s, reply dropped\n", "SendPacket", IpText(dst_ip).c_str());
    return -1;
  }
  link().prompt(g_ctx.ifname, dst_ip);
  PendingReply p;
  p.packet.assign(packet, packet + len);
  p.src_port = src_port;
  p.dst_port = dst_port;
  p.dst_ip = dst_ip;
  p.requester = g_ctx.requester_addr;
  p.unicast = (AcpCommand() & ACP_UNICAST_BIT) != 0;
  p.resolving = dst_ip;
  p.probes = 1;
  p.due_ms = MonotonicMs() + kProbeIntervalMs;
  g_pending.push_back(std::move(p));
  return 0;
}

}  // namespace

int SendPacket(bool reply, uint16_t src_port, uint16_t dst_port, const uint8_t* packet, size_t len,
               uint32_t dst_ip) {
  if (len > kMaxAcpSend) return -1;
  MacAddr dst_mac = kBroadcastId;
  if (dst_ip != kBroadcastIp) {
    if (reply && g_ctx.defer_unresolved) {
      if (link().lookup(g_ctx.ifname, dst_ip, &dst_mac) != 0) return defer_reply(src_port, dst_port, packet, len, dst_ip);
    } else if (link().resolve(g_ctx.ifname, dst_ip, &dst_mac) != 0 &&
               over_router(g_ctx.requester_addr, (AcpCommand() & ACP_UNICAST_BIT) != 0, &dst_mac) != 0) {
      return -1;
    }
  }
  return emit_frame(reply, dst_mac, src_port, dst_port, packet, len, dst_ip);
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

size_t PendingReplyCount() { return g_pending.size(); }

int ServicePendingReplies(int64_t now_ms) {
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    PendingReply& p = *it;
    if (p.due_ms > now_ms) {
      ++it;
      continue;
    }
    MacAddr mac{};
    if (link().lookup(g_ctx.ifname, p.resolving, &mac) == 0) {
      if (p.via_gateway) gateway_resolved();
      emit_frame(true, mac, p.src_port, p.dst_port, p.packet.data(), p.packet.size(), p.dst_ip);
      it = g_pending.erase(it);
      continue;
    }
    if (p.probes < kArpAttempts) {
      link().prompt(g_ctx.ifname, p.resolving);
      ++p.probes;
      p.due_ms = now_ms + kProbeIntervalMs;
      ++it;
      continue;
    }
    // No answer from this address: the destination's gives way to the gateway
    // where the rule allows one; the gateway's ends the reply.
    if (!p.via_gateway) {
      std::fprintf(stderr, "** %s: fail.(%s)\n", "HwaddrFromArptbl", std::strerror(ENXIO));
      const uint32_t gw = over_router_gateway(p.requester, p.unicast);
      if (gw != kBroadcastIp) {
        p.via_gateway = true;
        p.resolving = gw;
        p.probes = 0;
        continue;  // looked up at once
      }
    } else {
      gateway_unresolved();
    }
    it = g_pending.erase(it);
  }
  int64_t next = -1;
  for (const PendingReply& p : g_pending)
    if (next < 0 || p.due_ms - now_ms < next) next = std::max<int64_t>(p.due_ms - now_ms, 0);
  return static_cast<int>(next);
}

SavedRequest SaveRequest() {
  SavedRequest r;
  const size_t n = g_ctx.received_length > 0 ? static_cast<size_t>(g_ctx.received_length) : 0;
  r.datagram.assign(g_ctx.buffer.begin(), g_ctx.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  r.port = g_ctx.requester_port;
  r.addr = g_ctx.requester_addr;
  r.id = g_ctx.requester_id;
  return r;
}

namespace {

void install_request(const SavedRequest& r) {
  const size_t n = std::min(r.datagram.size(), g_ctx.buffer.size());
  std::copy_n(r.datagram.begin(), n, g_ctx.buffer.begin());
  g_ctx.received_length = static_cast<int32_t>(n);
  g_ctx.requester_port = r.port;
  g_ctx.requester_addr = r.addr;
  g_ctx.requester_id = r.id;
}

}  // namespace

AnsweringSaved::AnsweringSaved(const SavedRequest& saved) : previous_(SaveRequest()) { install_request(saved); }
AnsweringSaved::~AnsweringSaved() { install_request(previous_); }

namespace {

// Builds header and payload in one buffer and sends it.
int send_acp(bool reply, uint16_t code, uint32_t result, const MacAddr& dest_id, uint16_t src_port,
             uint16_t dst_port, uint32_t dst_ip, const uint8_t* payload, size_t len) {
  if (len > kMaxAcpSend - ACPHeader::kSize) return -1;
  std::vector<uint8_t> pkt(ACPHeader::kSize + len);
  if (len > 0) std::memcpy(pkt.data() + ACPHeader::kSize, payload, len);
  MakeAcpHeader(pkt.data(), code, static_cast<uint16_t>(len), dest_id, result);
  return SendPacket(reply, src_port, dst_port, pkt.data(), pkt.size(), dst_ip);
}

}  // namespace

int SendReplyPacket(uint16_t code, uint32_t result, uint32_t dst_ip, const uint8_t* payload, size_t len) {
  debug_print(">%s:cmd[%x] result[%x] ip[%s] datalen[%d]\n", "SendReplyPacket", code, result, IpText(dst_ip).c_str(),
              static_cast<int>(len));
  return send_acp(true, code, result, g_ctx.requester_id, ACP_SERVER_PORT, g_ctx.requester_port, dst_ip, payload,
                  len);
}

int SendReplyPacketBcast(uint16_t code, uint32_t result, const uint8_t* payload, size_t len) {
  return SendReplyPacket(code, result, kBroadcastIp, payload, len);
}

int SendRequestPacket(uint16_t code, uint32_t dst_ip, const uint8_t* payload, size_t len, uint32_t result) {
  MacAddr dest = kBroadcastId;
  if (dst_ip != kBroadcastIp && link().resolve(g_ctx.ifname, dst_ip, &dest) != 0) return -1;
  return send_acp(false, code, result, dest, ACP_CLIENT_PORT, ACP_SERVER_PORT, dst_ip, payload, len);
}

int SendRequestPacketBcast(uint16_t code, const uint8_t* payload, size_t len) {
  return SendRequestPacket(code, kBroadcastIp, payload, len);
}

namespace {

// A datagram to the address makes the kernel resolve it.
void probe_address(const std::string& ifname, uint32_t ip) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::printf("socket create fail.(%s)\n", std::strerror(errno));
    return;
  }
  if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size())) != 0)
    log_msg(LOG_NOTICE, "could not bind socket %s\n", std::strerror(errno));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kProbePort);
  to.sin_addr.s_addr = htonl(ip);
  const uint8_t zeros[32] = {};
  if (sendto(s, zeros, sizeof zeros, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    debug_print("%d @ %s : SendPacket error. %s dstport=0x%X ip=0x%X\n", __LINE__, __FILE__, std::strerror(errno),
                kProbePort, ip);
  close(s);
}

}  // namespace

int SystemLink::lookup(const std::string& ifname, uint32_t ip, MacAddr* mac) {
  if (!netif_arp_lookup(ifname, ip, mac, query_fd(ifname))) return -1;
  if (kestrun::debug_level() > 0) debug_print("%s", DumpText(mac->data(), "HwaddrFromArptbl", mac->data(), 6).c_str());
  return 0;
}

void SystemLink::prompt(const std::string& ifname, uint32_t ip) { probe_address(ifname, ip); }

int ResolveArp(MacAddr* mac, const std::string& ifname, uint32_t ip) {
  for (int attempt = 0; attempt < kArpAttempts; ++attempt) {
    if (g_system_link.lookup(ifname, ip, mac) == 0) return 0;
    probe_address(ifname, ip);
    usleep(kProbeIntervalMs * 1000);
  }
  std::fprintf(stderr, "** %s: fail.(%s)\n", "HwaddrFromArptbl", std::strerror(errno));
  return -1;
}

uint32_t GetDefaultGWAddr() {
  FILE* fp = std::fopen(kestrun::sys_path("/proc/net/route").c_str(), "re");
  if (fp == nullptr) return kBroadcastIp;
  uint32_t result = kBroadcastIp;
  char line[512];
  bool title = true;
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    if (title) {
      title = false;
      continue;
    }
    char iface[64];
    unsigned long dest = 0, gw = 0, mask = 0;
    unsigned flags = 0;
    int refcnt = 0, use = 0, metric = 0, mtu = 0, window = 0, irtt = 0;
    int n = std::sscanf(line, "%63s%lx%lx%X%d%d%d%lx%d%d%d", iface, &dest, &gw, &flags, &refcnt, &use, &metric,
                        &mask, &mtu, &window, &irtt);
    if (n < 4 || (flags & 0x3) != 0x3) continue;
    // The kernel prints the address as the number its bytes (in network order)
    // make in host memory.
    result = ntohl(static_cast<uint32_t>(gw));
    break;
  }
  std::fclose(fp);
  debug_print(">%s : Default gw is %s\n", "GetDefaultGWAddr", IpText(result).c_str());
  return result;
}

}  // namespace lanagent
