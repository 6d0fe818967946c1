#include "protocol/byte_order.h"

#include <algorithm>

#include "protocol/acp.h"

namespace lanagent {
namespace {

struct Field {
  uint16_t offset;
  uint8_t width;
};

struct SwapRule {
  uint16_t code;  // without the unicast bit
  Field fields[8];
  int count;
};

constexpr Field kDiscoverReplyAddresses[] = {{0, 4}, {4, 4}, {136, 4}, {140, 4}, {144, 4}, {148, 4}, {152, 4}};

constexpr SwapRule kRules[] = {
    {ACP_GET_BACKUPINFO, {{0, 4}}, 1},
    {acp_reply_code(ACP_GET_IFINFO), {{0, 4}, {4, 2}}, 2},
    {acp_reply_code(ACP_GET_IFINFO_DETAIL), {{0, 4}, {8, 2}}, 2},
    {acp_reply_code(ACP_GET_BACKUPINFO), {{0, 2}, {4, 4}, {8, 4}, {12, 4}, {16, 4}}, 5},
    // Address fields of the change requests: ip, mask, gateway and the four
    // further addresses behind it; for the per-interface request ip, mask,
    // gateway, DNS1 and DNS2.
    {ACP_CHANGE_IP, {{16, 4}, {20, 4}, {88, 4}, {92, 4}, {96, 4}, {100, 4}, {104, 4}}, 7},
    {ACP_CHANGE_IPIFSET, {{24, 4}, {28, 4}, {32, 4}, {40, 4}, {44, 4}}, 5},
};

// Interface detail reply: entries of 88 bytes from offset 64, their count at 34;
// an IPv4 entry (first byte 1) has its address at +4 and its netmask at +20.
constexpr size_t kDetailCountAt = 34, kDetailEntriesAt = 64, kDetailEntrySize = 88;

void reverse_field(uint8_t* payload, uint64_t payload_len, uint64_t offset, uint64_t width) {
  if (offset + width > payload_len) return;
  std::reverse(payload + offset, payload + offset + width);
}

}  // namespace

void SwapAcpFields(uint8_t* packet, size_t length, int /*direction: the same either way*/) {
  const ACPHeader h = DecodeAcpHeader(packet, length);
  if (h.option_size == 0) return;
  // The payload as far as it lies inside the packet, whatever the header claims.
  const uint64_t start = h.header_size;
  if (start >= length) return;
  const uint64_t payload_len = std::min<uint64_t>(h.option_size, length - start);
  uint8_t* payload = packet + start;
  const uint16_t code = acp_base_code(h.command);

  if (acp_is_discover_reply(code)) {
    for (const Field& f : kDiscoverReplyAddresses) reverse_field(payload, payload_len, f.offset, f.width);
    return;
  }
  if (code == acp_reply_code(ACP_GET_IFINFO_DETAIL) && payload_len > kDetailCountAt) {
    const uint64_t count = payload[kDetailCountAt];
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = kDetailEntriesAt + i * kDetailEntrySize;
      if (entry >= payload_len) break;
      if (payload[entry] != 1) continue;
      reverse_field(payload, payload_len, entry + 4, 4);
      reverse_field(payload, payload_len, entry + 20, 4);
    }
  }
  for (const SwapRule& rule : kRules) {
    if (rule.code != code) continue;
    for (int i = 0; i < rule.count; ++i) reverse_field(payload, payload_len, rule.fields[i].offset, rule.fields[i].width);
  }
}

}  // namespace lanagent
