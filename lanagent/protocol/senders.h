// The reply and request senders, one per message kind. Each is a record of its
// code, the length of what it sends and where it goes, called like a function:
// SendPingReply(result), SendGetIfInfo(ip, payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/acp.h"

namespace lanagent {

// How much of the payload a sender sends.
enum class LengthRule {
  kFixed,      // `length` bytes
  kTextAt,     // the text at `offset` (up to its NUL) plus `length`; 0 for a refusal without payload
  kU16At,      // the u16 at `offset`; 0 when the result is 0xFFFFFFFF
  kU32At,      // the u32 at `offset` plus `length`
};

enum class ReplyDest {
  kReplyAddr,  // GetReplyAddr()
  kRequester,  // always the requester's address
  kBroadcast,  // always 255.255.255.255
};

struct ReplySender {
  const char* name;
  uint16_t code;
  bool carries_unicast;  // discover replies: the request's unicast bit joins the code
  LengthRule rule;
  uint16_t length;
  uint16_t offset;
  ReplyDest dest;
  bool twice_in_iscsi_mode;  // sent again a second later in the "iSCSI" working mode

  // Sends the reply to the current request. 0 or -1.
  int operator()(uint32_t result, std::span<const uint8_t> payload = {}) const;
};

struct RequestSender {
  const char* name;
  uint16_t code;
  LengthRule rule;
  uint16_t length;
  uint16_t offset;
  bool broadcast;

  // Sends the request (to 255.255.255.255 for a broadcast sender), `result` in
  // its header (a transfer's verdict; else 0). 0 or -1.
  int operator()(uint32_t ip, std::span<const uint8_t> payload = {}, uint32_t result = 0) const;
};

// Payload bytes a sender sends, or -1 when the payload does not hold them.
int64_t SenderLength(LengthRule rule, uint16_t length, uint16_t offset, uint32_t result,
                     std::span<const uint8_t> payload);

using LR = LengthRule;
using RD = ReplyDest;

inline constexpr ReplySender SendDiscoverReply{"SendDiscoverReply", ACP_DISCOVER_REPLY, true, LR::kFixed, 372, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendDiscoverStandbyReply{"SendDiscoverStandbyReply", ACP_DISCOVER_STANDBY_REPLY, true, LR::kFixed, 372, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendDiscoverIscsiReply{"SendDiscoverIscsiReply", ACP_DISCOVER_ISCSI_REPLY, true, LR::kFixed, 372, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendPingReply{"SendPingReply", 0xC040, false, LR::kFixed, 0, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendChangeIpReply{"SendChangeIpReply", 0xC030, false, LR::kFixed, 0, 0, RD::kReplyAddr, true};
inline constexpr ReplySender SendChangeIpIFSetReply{"SendChangeIpIFSetReply", 0xCDA0, false, LR::kFixed, 0, 0, RD::kReplyAddr, true};
inline constexpr ReplySender SendFirmup2Reply{"SendFirmup2Reply", 0xC080, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendFirmupEndReply{"SendFirmupEndReply", 0xC070, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendFirmupFinishReply{"SendFirmupFinishReply", ACP_FIRMUP_FINISH_REPLY, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendFileSendReply{"SendFileSendReply", 0xCB10, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendFileSendEndReply{"SendFileSendEndReply", 0xCB20, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendFileSendFinishReply{"SendFileSendFinishReply", ACP_FILESEND_FINISH_REPLY, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendFormatReply{"SendFormatReply", 0xCC00, false, LR::kFixed, 0, 0, RD::kRequester, false};
inline constexpr ReplySender SendEraseUserReply{"SendEraseUserReply", 0xCD00, false, LR::kFixed, 0, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendSpecialReply{"SendSpecialReply", 0xC0A0, false, LR::kFixed, 0, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendCmdReply{"SendCmdReply", 0xCA10, false, LR::kTextAt, 11, 8, RD::kReplyAddr, false};
inline constexpr ReplySender SendInfoHddReply{"SendInfoHddReply", 0xC090, false, LR::kFixed, 512, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendPartitionReply2{"SendPartitionReply2", 0xC0D0, false, LR::kFixed, 96, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendInfoRaidReply{"SendInfoRaidReply", 0xC0E0, false, LR::kFixed, 736, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendClockStateReply{"SendClockStateReply", 0xCD20, false, LR::kFixed, 40, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendErrorStateReply{"SendErrorStateReply", 0xCD30, false, LR::kFixed, 586, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendGetFeatureReply{"SendGetFeatureReply", 0xCD40, false, LR::kTextAt, 75, 72, RD::kReplyAddr, false};
inline constexpr ReplySender SendSetFeatureReply{"SendSetFeatureReply", 0xCD50, false, LR::kTextAt, 75, 72, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPiSCSITargetReply{"SendACPiSCSITargetReply", 0xCE10, false, LR::kFixed, 512, 0, RD::kBroadcast, false};
inline constexpr ReplySender SendACPGetIfInfoReply{"SendACPGetIfInfoReply", 0xCD70, false, LR::kU16At, 0, 4, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPGetIfInfoDetailReply{"SendACPGetIfInfoDetailReply", 0xCD80, false, LR::kU16At, 0, 8, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPGetBackupInfoReply{"SendACPGetBackupInfoReply", 0xCD90, false, LR::kU16At, 0, 0, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPGetRaidInfoReply{"SendACPGetRaidInfoReply", 0xCDB0, false, LR::kU16At, 0, 4, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPGetHDDInfoDetailReply{"SendACPGetHDDInfoDetailReply", 0xCDC0, false, LR::kU16At, 0, 4, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPGetLVMVolumeInfoReply{"SendACPGetLVMVolumeInfoReply", 0xCDE0, false, LR::kU16At, 0, 4, RD::kReplyAddr, false};
inline constexpr ReplySender SendACPGetLVMInfoDetailReply{"SendACPGetLVMInfoDetailReply", 0xCDD0, false, LR::kU16At, 0, 4, RD::kReplyAddr, false};

inline constexpr RequestSender SendDiscover{"SendDiscover", ACP_DISCOVER, LR::kFixed, 0, 0, true};
inline constexpr RequestSender SendDiscoverStandby{"SendDiscoverStandby", ACP_DISCOVER_STANDBY, LR::kFixed, 0, 0, true};
inline constexpr RequestSender SendGetIfInfo{"SendGetIfInfo", ACP_GET_IFINFO, LR::kFixed, 0, 0, false};
inline constexpr RequestSender SendGetRaidInfo{"SendGetRaidInfo", ACP_GET_RAIDINFO, LR::kFixed, 0, 0, false};
inline constexpr RequestSender SendGetLVMVolumeInfo{"SendGetLVMVolumeInfo", ACP_GET_LVMVOLUME_INFO, LR::kFixed, 0, 0, false};
inline constexpr RequestSender SendGetErrorState{"SendGetErrorState", ACP_ERROR_STATE, LR::kFixed, 0, 0, false};
inline constexpr RequestSender SendGetClockState{"SendGetClockState", ACP_CLOCK_STATE, LR::kFixed, 0, 0, false};
inline constexpr RequestSender SendInfoRaid{"SendInfoRaid", ACP_INFO_RAID, LR::kFixed, 0, 0, false};
inline constexpr RequestSender SendGetIfInfoDetail{"SendGetIfInfoDetail", ACP_GET_IFINFO_DETAIL, LR::kFixed, 16, 0, false};
inline constexpr RequestSender SendGetBackupInfo{"SendGetBackupInfo", ACP_GET_BACKUPINFO, LR::kFixed, 4, 0, false};
inline constexpr RequestSender SendGetLVMInfoDetail{"SendGetLVMInfoDetail", ACP_GET_LVMINFO_DETAIL, LR::kFixed, 4, 0, false};
inline constexpr RequestSender SendGetHDDInfoDetail{"SendGetHDDInfoDetail", ACP_GET_HDDINFO_DETAIL, LR::kFixed, 8, 0, false};
inline constexpr RequestSender SendChangeIp{"SendChangeIp", ACP_CHANGE_IP, LR::kFixed, 116, 0, false};
inline constexpr RequestSender SendChangeIpIFSet{"SendChangeIpIFSet", ACP_CHANGE_IPIFSET, LR::kFixed, 60, 0, false};
inline constexpr RequestSender SendGetFeature{"SendGetFeature", ACP_GET_NAS_FEATURE, LR::kU32At, 76, 0, false};
inline constexpr RequestSender SendSetFeature{"SendSetFeature", ACP_SET_NAS_FEATURE, LR::kU32At, 76, 0, false};
inline constexpr RequestSender SendSpecial{"SendSpecial", ACP_SPECIAL, LR::kFixed, 40, 0, false};
inline constexpr RequestSender SendOneLineCommand{"SendOneLineCommand", ACP_COMMAND, LR::kU32At, 12, 0, false};
// The firmware and file update, PC side.
inline constexpr RequestSender SendFirmup2{"SendFirmup2", ACP_FIRMUP2, LR::kFixed, 40, 0, false};
inline constexpr RequestSender SendFileSend{"SendFileSend", ACP_FILESEND, LR::kFixed, 268, 0, false};
inline constexpr RequestSender SendFileSendEnd{"SendFileSendEnd", ACP_FILESEND_END, LR::kFixed, 0, 0, false};

}  // namespace lanagent
