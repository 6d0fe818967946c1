// Hand-built Ethernet/IPv4/UDP frames: replies and requests go out through a
// packet socket, so the routing table is never consulted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/acp.h"

namespace lanagent {

inline constexpr size_t kEthHeaderLen = 14, kIpHeaderLen = 20, kUdpHeaderLen = 8;
inline constexpr size_t kFrameOverhead = kEthHeaderLen + kIpHeaderLen + kUdpHeaderLen;  // 42
inline constexpr size_t kFrameBufferSize = 7514;
inline constexpr size_t kMaxAcpSend = kFrameBufferSize - kFrameOverhead;  // 7472
inline constexpr uint8_t kFrameTtl = 64;

// The Internet checksum (RFC 1071) of the bytes: the one's complement of the
// one's-complement sum of big-endian 16-bit words, an odd last byte padded with 0.
uint16_t InetChecksum(const uint8_t* data, size_t len);

struct FrameSpec {
  MacAddr dst_mac{};
  MacAddr src_mac{};
  uint32_t src_ip = 0;  // host order
  uint32_t dst_ip = 0;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint16_t ip_id = 0;
  const uint8_t* payload = nullptr;
  size_t payload_len = 0;
};

// Builds the frame into `out` (at least kFrameBufferSize bytes). Returns the frame
// length, or 0 when the payload is longer than kMaxAcpSend.
size_t BuildFrame(const FrameSpec& spec, uint8_t* out);

}  // namespace lanagent
