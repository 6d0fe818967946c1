// Datagrams for the in-process tests of the daemon: built field by field, handed
// to the receive step as if read from the socket, and the frames sent in reply
// taken apart again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrun/base/bytes.h"
#include "protocol/acp.h"
#include "protocol/byte_order.h"
#include "protocol/transport.h"
#include "service/dispatch.h"

namespace lanagent_test {

using lanagent::MacAddr;
using Bytes = std::vector<uint8_t>;

inline constexpr MacAddr kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
inline constexpr MacAddr kOtherMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
inline constexpr uint32_t kPcIp = 0xC0A8320A;  // 192.168.50.10
inline constexpr uint16_t kPcPort = 22937;

struct Dgram {
  uint16_t code = lanagent::ACP_PING;
  MacAddr dest = lanagent::kBroadcastId;
  Bytes payload;
  uint32_t version = lanagent::ACP_PACKET_VERSION;
  long header_size = -1;  // -1: 32
  long option_size = -1;  // -1: payload size
  long length = -1;       // -1: as built
  MacAddr conn = kPcMac;  // connection_id
};

inline Bytes build(const Dgram& d) {
  lanagent::ACPHeader h;
  h.command = d.code;
  h.packet_version = d.version;
  h.header_size = static_cast<uint16_t>(d.header_size >= 0 ? d.header_size : 32);
  h.option_size = static_cast<uint16_t>(d.option_size >= 0 ? d.option_size : static_cast<long>(d.payload.size()));
  h.connection_id = d.conn;
  h.destination_id = d.dest;
  Bytes b(32 + d.payload.size());
  lanagent::EncodeAcpHeader(h, b.data());
  std::copy(d.payload.begin(), d.payload.end(), b.begin() + 32);
  if (d.length >= 0) b.resize(static_cast<size_t>(d.length));
  return b;
}

// As the sender's swap leaves it on the wire.
inline Bytes wire(const Dgram& d) {
  Bytes b = build(d);
  lanagent::SwapAcpFields(b.data(), b.size(), lanagent::kSwapForSend);
  return b;
}

inline int receive(const Bytes& b, uint32_t from = kPcIp) {
  auto& buf = lanagent::acp_context().buffer;
  const size_t n = std::min(b.size(), buf.size());  // what the read would return
  std::copy(b.begin(), b.begin() + static_cast<long>(n), buf.begin());
  return lanagent::AcceptDatagram(n, from, kPcPort);
}

// A sent frame, taken apart.
struct Frame {
  Bytes raw;
  MacAddr eth_dst() const { return {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]}; }
  uint32_t ip_dst() const { return kestrun::load_be32(&raw[30]); }
  uint32_t ip_src() const { return kestrun::load_be32(&raw[26]); }
  uint16_t ip_id() const { return kestrun::load_be16(&raw[18]); }
  uint16_t sport() const { return kestrun::load_be16(&raw[34]); }
  uint16_t dport() const { return kestrun::load_be16(&raw[36]); }
  lanagent::ACPHeader acp() const { return lanagent::DecodeAcpHeader(&raw[42], raw.size() - 42); }
  // The payload as a receiver sees it once the byte-order swap is undone.
  Bytes payload() const {
    Bytes p(raw.begin() + 42, raw.end());
    lanagent::SwapAcpFields(p.data(), p.size(), lanagent::kSwapReceived);
    return Bytes(p.begin() + 32, p.end());
  }
};

// Receives the datagram from `from`, dispatches it, and returns the frames sent
// (the link's frames are cleared first).
template <typename Link>
std::vector<Frame> dispatch(Link& link, const Bytes& datagram, uint32_t from = kPcIp) {
  link.frames.clear();
  if (receive(datagram, from) > 0) lanagent::DispatchRequest();
  std::vector<Frame> out;
  for (auto& f : link.frames) out.push_back(Frame{f});
  return out;
}

}  // namespace lanagent_test
