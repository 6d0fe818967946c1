#include "protocol/senders.h"

#include <cstring>

#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "protocol/transport.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

bool iscsi_working_mode() {
  char mode[64] = {};
  if (get_StringbyKey(kestrun::sys_path("/etc/tavik/info").c_str(), "workingmode", mode, sizeof mode) == nullptr)
    return false;
  return std::strncmp(mode, "iSCSI", 5) == 0;
}

}  // namespace

int64_t SenderLength(LengthRule rule, uint16_t length, uint16_t offset, uint32_t result,
                     std::span<const uint8_t> payload) {
  int64_t n = 0;
  switch (rule) {
    case LengthRule::kFixed:
      n = length;
      break;
    case LengthRule::kTextAt: {
      // A refusal without a record (one too long for a frame) carries no payload.
      if (payload.empty() && result == ACP_RESULT_REFUSED) return 0;
      if (offset >= payload.size()) return -1;
      const char* text = reinterpret_cast<const char*>(payload.data() + offset);
      n = static_cast<int64_t>(strnlen(text, payload.size() - offset)) + length;
      break;
    }
    case LengthRule::kU16At:
      if (result == ACP_RESULT_REFUSED) return 0;
      if (uint64_t{offset} + 2 > payload.size()) return -1;
      n = kestrun::load_le16(payload.data() + offset);
      break;
    case LengthRule::kU32At:
      if (uint64_t{offset} + 4 > payload.size()) return -1;
      n = static_cast<int64_t>(kestrun::load_le32(payload.data() + offset)) + length;
      break;
  }
  // Never past the bytes the caller handed over.
  return n <= static_cast<int64_t>(payload.size()) ? n : -1;
}

int ReplySender::operator()(uint32_t result, std::span<const uint8_t> payload) const {
  uint16_t reply = code;
  if (carries_unicast) reply = static_cast<uint16_t>(reply | (AcpCommand() & ACP_UNICAST_BIT));
  const uint32_t dst = dest == ReplyDest::kReplyAddr   ? GetReplyAddr()
                       : dest == ReplyDest::kRequester ? AcpRequesterAddr()
                                                       : kBroadcastIp;
  if (carries_unicast)
    debug_print(">%s:reply to %d.%d.%d.%d : result=%x\n", name, dst >> 24, (dst >> 16) & 0xff, (dst >> 8) & 0xff,
                dst & 0xff, result);
  else
    debug_print(">%s:%x\n", name, result);
  const int64_t n = SenderLength(rule, length, offset, result, payload);
  if (n < 0) {
    debug_print(">%s: fail to allocate Memory\n", name);
    return -1;
  }
  int rc = SendReplyPacket(reply, result, dst, payload.data(), static_cast<size_t>(n));
  if (twice_in_iscsi_mode && iscsi_working_mode()) {
    kestrun::sleep_seconds(1);
    rc = SendReplyPacket(reply, result, dst, payload.data(), static_cast<size_t>(n));
  }
  return rc;
}

int RequestSender::operator()(uint32_t ip, std::span<const uint8_t> payload, uint32_t result) const {
  const uint32_t dst = broadcast ? kBroadcastIp : ip;
  debug_print(">%s:ip = 0x%08x\n", name, dst);
  const int64_t n = SenderLength(rule, length, offset, 0, payload);
  if (n < 0) {
    debug_print(">%s: fail to allocate Memory\n", name);
    return -1;
  }
  return SendRequestPacket(code, dst, payload.data(), static_cast<size_t>(n), result);
}

}  // namespace lanagent
