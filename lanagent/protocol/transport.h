// Moving ACP datagrams between the network and the handlers, for both the server
// and the client: the sockets on one interface, the receive step with its
// acceptance rules, the context of the request being handled, and the sending of
// hand-built frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/acp.h"

namespace lanagent {

// What the transport needs from the interface and the link. The system's link
// uses ioctl and packet sockets; tests and the fuzz target put their own in place.
class Link {
 public:
  virtual ~Link() = default;
  virtual bool hw_addr(const std::string& ifname, MacAddr* mac) = 0;
  virtual bool ipv4(const std::string& ifname, uint32_t* addr) = 0;
  virtual bool netmask(const std::string& ifname, uint32_t* mask) = 0;
  // ResolveArp: 0 and the MAC address of `ip`, or -1.
  virtual int resolve(const std::string& ifname, uint32_t ip, MacAddr* mac) = 0;
  // One look into the kernel's ARP table, never waiting: 0 and the MAC address, or -1.
  virtual int lookup(const std::string& ifname, uint32_t ip, MacAddr* mac) { return resolve(ifname, ip, mac); }
  // Makes the kernel resolve `ip` (a datagram to it), without waiting for the answer.
  virtual void prompt(const std::string& /*ifname*/, uint32_t /*ip*/) {}
  // A reply frame goes out through a packet socket of its own; a request frame
  // through the long-lived one. 0 or -1.
  virtual int send_reply_frame(const std::string& ifname, const uint8_t* frame, size_t len) = 0;
  virtual int send_request_frame(const std::string& ifname, const uint8_t* frame, size_t len) = 0;
  // The interface's MTU in bytes, or -1 when it cannot be read. A link that
  // cannot tell is taken as plain Ethernet.
  virtual int mtu(const std::string& /*ifname*/) { return 1500; }

  // From hold() until release() the link may keep what does not change between
  // requests on that interface: its sockets, index, hardware and IPv4 address.
  virtual void hold(const std::string& /*ifname*/) {}
  virtual void release() {}
  // Forgets what is kept about the interface and re-opens its sockets when next
  // needed; true when something was kept (so a failed send is worth one retry).
  virtual bool refresh() { return false; }
  // A descriptor that turns readable when what is kept may be stale (-1: none);
  // watch_readable() then reads the notices and forgets what they concern.
  virtual int watch_fd() const { return -1; }
  virtual void watch_readable() {}
};

// Called after anything that may have changed the interface's addresses, links
// or index (a handler that ran ifconfig, say): the next frame reads them afresh.
void InterfaceChanged();

// The process's link (the system's unless a test installed another; null restores it).
Link& link();
void set_link(Link* replacement);

enum class RecvStatus { kNone, kAccepted, kRejected, kTimeout, kWoken, kError };

// The receive context: one per process. It describes the request being handled
// until the next receive.
struct AcpContext {
  int udp_fd = -1;
  int raw_fd = -1;
  uint16_t local_port = 0;
  uint16_t requester_port = 0;  // host order
  int32_t received_length = 0;
  uint32_t requester_addr = 0;  // host order
  MacAddr requester_id{};
  std::array<uint8_t, ACP_MAX_DATAGRAM> buffer{};
  std::string ifname;
  uint16_t ip_id = 0;
  // While a format reply is being repeated the requester address outlives the
  // next receive, so that the repeats reach the format requester.
  bool keep_requester = false;
  bool packet_log = false;
  // When set, a receive also returns (status kWoken) once this descriptor is
  // readable: the daemon's signal pipe.
  int wake_fd = -1;
  RecvStatus last_status = RecvStatus::kNone;
  // The daemon never waits for an address to resolve: a reply whose destination
  // is not in the ARP table waits in a queue, retried while the receive waits.
  bool defer_unresolved = false;
};

AcpContext& acp_context();

int CreateApsSocket(const char* ifname);
int CreateApsClientSocket(const char* ifname);
int CloseApsSockets();

// Waits up to `timeout` seconds (negative: no limit) for one datagram and applies
// the acceptance rules. Returns the accepted length, -1 when nothing was accepted
// (acp_context().last_status says why), or 0 or less as read.
int RecvApsClientCmd(int timeout);

// What a receive does with a datagram once read: the debug lines, the packet log
// and the acceptance rules, on the `len` bytes already in the receive buffer.
// Readers that take several datagrams per call copy each in and hand it here.
int TakeDatagram(size_t len, uint32_t from_ip, uint16_t from_port);
// What a receive prints and records when its wait ends without a datagram.
void RecvTimedOut();

// The acceptance rules on the `len` bytes already in the receive buffer, from
// `from_ip`:`from_port`; stores the requester on success. Returns len or -1.
int AcceptDatagram(size_t len, uint32_t from_ip, uint16_t from_port);

// Who sent a request: its connection_id and source address (host order).
struct Requester {
  MacAddr id{};
  uint32_t addr = 0;
  bool operator==(const Requester&) const = default;
};

// The current request.
ACPHeader AcpHeader();
uint16_t AcpCommand();  // as received, unicast bit included
uint16_t AcpOptionSize();
std::span<const uint8_t> AcpPayload();  // option_size bytes from header_size
int32_t AcpReceivedLength();
const std::string& AcpIfname();
uint32_t AcpRequesterAddr();
const MacAddr& AcpRequesterId();
Requester AcpRequester();

uint32_t GetReplyAddr();

// Whether a reply with `payload_len` payload bytes fits in one IPv4 frame on the
// interface's MTU (a longer frame is refused by the kernel's packet socket).
bool ReplyFitsOneFrame(size_t payload_len);

// Fills the 32-byte header in front of the payload already at packet + 32, dumps
// it when debugging, then turns the listed payload fields into wire order.
void MakeAcpHeader(uint8_t* packet, uint16_t code, uint16_t payload_len, const MacAddr& destination_id,
                   uint32_t result);

// Builds one frame around the ACP packet and sends it (reply: through a packet
// socket of its own). 0 or -1.
int SendPacket(bool reply, uint16_t src_port, uint16_t dst_port, const uint8_t* packet, size_t len,
               uint32_t dst_ip);

int SendReplyPacket(uint16_t code, uint32_t result, uint32_t dst_ip, const uint8_t* payload, size_t len);
int SendReplyPacketBcast(uint16_t code, uint32_t result, const uint8_t* payload, size_t len);
// `result` is 0 but in the two transfer-end requests, where it carries the
// sender's verdict on the transfer.
int SendRequestPacket(uint16_t code, uint32_t dst_ip, const uint8_t* payload, size_t len, uint32_t result = 0);
int SendRequestPacketBcast(uint16_t code, const uint8_t* payload, size_t len);

// The system's ARP resolution: the kernel's table, then up to three probes.
int ResolveArp(MacAddr* mac, const std::string& ifname, uint32_t ip);

// Replies waiting for their destination's (or the gateway's) MAC address, at
// most kMaxPendingReplies; each is looked up again every kProbeIntervalMs after a
// probe, and dropped when neither its destination nor, where the rule allows,
// the default gateway has answered after kArpAttempts probes each.
inline constexpr size_t kMaxPendingReplies = 64;
inline constexpr int64_t kProbeIntervalMs = 200;
inline constexpr int kArpAttempts = 4;
// Sends what has resolved and drops what has given up, at `now_ms` (a monotonic
// clock in milliseconds); returns the milliseconds until the next look is due,
// or -1 when nothing waits.
int ServicePendingReplies(int64_t now_ms);
size_t PendingReplyCount();
int64_t MonotonicMs();

// A copy of the request being handled, so that it can be answered later, after
// other requests have come and gone.
struct SavedRequest {
  std::vector<uint8_t> datagram;
  uint16_t port = 0;
  uint32_t addr = 0;
  MacAddr id{};
};
SavedRequest SaveRequest();

// Makes `saved` the current request while the guard lives: its reply goes out
// exactly as it would have at once. The receive context is put back after.
class AnsweringSaved {
 public:
  explicit AnsweringSaved(const SavedRequest& saved);
  ~AnsweringSaved();
  AnsweringSaved(const AnsweringSaved&) = delete;
  AnsweringSaved& operator=(const AnsweringSaved&) = delete;

 private:
  SavedRequest previous_;
};

// The first default gateway of the routing table (host order), or 0xFFFFFFFF.
uint32_t GetDefaultGWAddr();

}  // namespace lanagent
