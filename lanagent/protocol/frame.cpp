#include "protocol/frame.h"

#include <cstring>

#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"

namespace lanagent {

using kestrun::store_be16;
using kestrun::store_be32;

uint16_t InetChecksum(const uint8_t* data, size_t len) {
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < len; i += 2) sum += kestrun::load_be16(data + i);
  if (i < len) sum += static_cast<uint64_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xffff);
}

size_t BuildFrame(const FrameSpec& s, uint8_t* out) {
  if (s.payload_len > kMaxAcpSend) return 0;
  const size_t frame_len = kFrameOverhead + s.payload_len;
  std::memset(out, 0, kFrameOverhead);
  uint8_t* eth = out;
  uint8_t* ip = out + kEthHeaderLen;
  uint8_t* udp = ip + kIpHeaderLen;

  std::memcpy(eth, s.dst_mac.data(), 6);
  std::memcpy(eth + 6, s.src_mac.data(), 6);
  store_be16(eth + 12, 0x0800);
  if (s.payload_len > 0) std::memcpy(udp + kUdpHeaderLen, s.payload, s.payload_len);

  const uint16_t udp_len = static_cast<uint16_t>(s.payload_len + kUdpHeaderLen);
  store_be16(udp, s.src_port);
  store_be16(udp + 2, s.dst_port);
  store_be16(udp + 4, udp_len);

  // UDP checksum: the pseudo-header is laid over the IPv4 header's place (zero
  // but for the addresses, the protocol and the UDP length), so one pass covers
  // pseudo-header, UDP header and data.
  ip[9] = 17;
  store_be16(ip + 10, udp_len);
  store_be32(ip + 12, s.src_ip);
  store_be32(ip + 16, s.dst_ip);
  uint16_t udp_sum = InetChecksum(ip, kIpHeaderLen + udp_len);
  if (udp_sum == 0) udp_sum = 0xFFFF;  // 0 would mean "no checksum"
  store_be16(udp + 6, udp_sum);
  kestrun::debug_print(">%s : udp_hdr->uh_sum = 0x%04x\n", "udpiphdrgen", udp_sum);

  ip[0] = 0x45;
  ip[1] = 0;
  store_be16(ip + 2, static_cast<uint16_t>(s.payload_len + kIpHeaderLen + kUdpHeaderLen));
  store_be16(ip + 4, s.ip_id);
  store_be16(ip + 6, 0);
  ip[8] = kFrameTtl;
  ip[9] = 17;
  store_be16(ip + 10, 0);
  store_be16(ip + 10, InetChecksum(ip, kIpHeaderLen));
  return frame_len;
}

}  // namespace lanagent
