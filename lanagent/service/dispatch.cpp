#include "service/dispatch.h"

#include <unistd.h>

#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "protocol/acp.h"
#include "protocol/senders.h"
#include "protocol/transport.h"
#include "service/handlers.h"
#include "service/state.h"
#include "service/status.h"
#include "service/storage.h"

namespace lanagent {
namespace {

constexpr unsigned kRepeatSeconds = 10;
constexpr unsigned kFinishDelaySeconds = 1;

constexpr FinishStep kFirmupFinish{FillFileSendFinishPacket, &SendFirmupFinishReply};
constexpr FinishStep kFileSendFinish{FillFileSendFinishPacket, &SendFileSendFinishReply};

constexpr CommandEntry kCommands[] = {
    {ACP_DISCOVER, "ACP_Discover_Reply", "-- ACP_DISCOVER\n", FillDiscoverPacket, &SendDiscoverReply, 0},
    {ACP_DISCOVER_STANDBY, "ACP_Discover_Standby_Reply", "-- ACP_DISCOVER_STANDBY\n", FillDiscoverStandbyPacket,
     &SendDiscoverStandbyReply, 0},
    {ACP_DISCOVER_ISCSI, "ACP_Discover_Iscsi_Reply", "-- ACP_DISCOVER_ISCSI\n", FillDiscoverIscsiPacket,
     &SendDiscoverIscsiReply, 0},
    {ACP_PING, "ACP_Ping_Reply", nullptr, FillPingPacket, &SendPingReply, 0},
    {ACP_INFO, nullptr, nullptr, FillInfoPacket, nullptr, 0},
    {ACP_CHANGE_IP, "ACP_Change_IP_Reply", "-- ACP_CHANGE_IP\n", FillChangeIpPacket, &SendChangeIpReply,
     kChangesInterface},
    {ACP_CHANGE_IPIFSET, "ACP_Change_IPIFSet_Reply", "-- ACP_CHANGE_IPIFSET\n", FillChangeIpIFSetPacket,
     &SendChangeIpIFSetReply, kChangesInterface},
    // ACP_SPECIAL prints a second trace line of its own, with the sub-command.
    {ACP_SPECIAL, "ACP_Special_Reply", nullptr, FillSpecialPacket, &SendSpecialReply, 0},
    {ACP_COMMAND, "ACP_command_reply", "-- ACP_COMMAND\n", FillCmdPacket, &SendCmdReply, 0},
    // Repeated every 10 seconds until the next request, with the handler's result.
    {ACP_FORMAT, "ACP_Format_Reply", "-- ACP_FORMAT\n", FillFormatPacket, &SendFormatReply, kRepeatReply},
    {ACP_ERASE_USER, "ACP_Erase_User_Reply", "-- ACP_ERASE_USER\n", FillEraseUserPacket, &SendEraseUserReply, 0},
    {ACP_GET_IFINFO, "ACP_GetIfInfo_Reply", "--ACP_GET_IFINFO\n", FillACPGetIfInfoReplyPacket,
     &SendACPGetIfInfoReply, 0},
    {ACP_GET_IFINFO_DETAIL, "ACP_GetIfInfoDetail_Reply", "--ACP_GET_IFINFO_DETAIL\n",
     FillACPGetIfInfoDetailReplyPacket, &SendACPGetIfInfoDetailReply, 0},
    {ACP_FIRMUP2, "ACP_Firmup2Reply", "-- ACP_FIRMUP2\n", FillFirmup2Packet, &SendFirmup2Reply, 0,
     "Firmware Update start.\n"},
    {ACP_FIRMUP_END, "ACP_firmup_end_reply", "-- ACP_FIRMUP_END\n", FillFirmupEndPacket, &SendFirmupEndReply, 0,
     "Firmware Update end.\n", &kFirmupFinish},
    {ACP_FILESEND, "ACP_FileSend_Reply", "-- ACP_FILESEND\n", FillFileSendPacket, &SendFileSendReply, 0},
    // The end handler waits for the receiver (at most 10 seconds) before its check.
    {ACP_FILESEND_END, "ACP_FileSend_End_Reply", "-- ACP_FILESEND_END\n", FillFileSendEndPacket,
     &SendFileSendEndReply, 0, nullptr, &kFileSendFinish},
    // Status replies. The iSCSI target handler answers only in the iSCSI working mode.
    {ACP_CLOCK_STATE, "ACP_Clock_State_Reply", "-- ACP_CLOCK_STATE\n", AcpClockState, &SendClockStateReply, 0},
    {ACP_ERROR_STATE, "ACP_Error_State_Reply", "-- ACP_ERROR_STATE\n", AcpErrorStateReply, &SendErrorStateReply, 0},
    {ACP_GET_NAS_FEATURE, "ACP_GetNasFeature_Reply", "-- ACP_GET_NAS_FEATURE\n", FillAcpGetFeaturePacket,
     &SendGetFeatureReply, 0},
    {ACP_SET_NAS_FEATURE, "ACP_SetNasFeature_Reply", "-- ACP_SET_NAS_FEATURE\n", FillAcpSetFeaturePacket,
     &SendSetFeatureReply, 0},
    {ACP_GET_BACKUPINFO, "ACP_GetBackupInfo_Reply", "--ACP_GET_BACKUPINFO\n", AcpGetBackupInfo,
     &SendACPGetBackupInfoReply, 0},
    {ACP_iSCSI_TARGET, "ACP_iSCSI_Target_Reply", "-- ACP_iSCSI_TARGET\n", AcpIscsiTarget, &SendACPiSCSITargetReply, 0},
    // Storage information. The volume table and the partition reply have standby variants.
    {ACP_GET_RAIDINFO, "ACP_GetRaidInfo_Reply", "--ACP_GET_RAIDINFO\n", FillACPGetRaidInfoReplyPacket,
     &SendACPGetRaidInfoReply, 0},
    {ACP_INFO_RAID, "ACP_Info_RAID_Reply", "-- ACP_INFO_RAID\n", AcpInfoRaid, &SendInfoRaidReply, 0},
    {ACP_GET_HDDINFO_DETAIL, "ACP_GetHDDInfoDetail_Reply", "--ACP_GET_HDDINFO_DETAIL\n",
     FillACPGetHDDInfoDetailReplyPacket, &SendACPGetHDDInfoDetailReply, 0},
    {ACP_GET_LVMVOLUME_INFO, "ACP_GetLVMVolumeInfo_Reply", "--ACP_GET_LVMVOLUME_INFO\n",
     FillACPGetLVMVolumeInfoReplyPacket, &SendACPGetLVMVolumeInfoReply, 0},
    {ACP_GET_LVMINFO_DETAIL, "ACP_GetLVMInfoDetail_Reply", "--ACP_GET_LVMINFO_DETAIL\n",
     FillACPGetLVMInfoDetailReplyPacket, &SendACPGetLVMInfoDetailReply, 0},
    {ACP_PART, "ACP_Partition_Reply", "-- ACP_PART\n", AcpPartition, &SendPartitionReply2, 0},
    {ACP_INFO_HDD, "ACP_Info_HDD_Reply", "-- ACP_INFO_HDD\n", FillInfoHddPacket, &SendInfoHddReply, 0},
    // Other appliances answering a discover on the same network.
    {ACP_DISCOVER_REPLY, nullptr, nullptr, nullptr, nullptr, 0},
    {ACP_DISCOVER_STANDBY_REPLY, nullptr, nullptr, nullptr, nullptr, 0},
    {ACP_DISCOVER_ISCSI_REPLY, nullptr, nullptr, nullptr, nullptr, 0},
};

void set_repeating(const ReplySender* sender, uint32_t result = ACP_RESULT_OK) {
  ServiceState& s = service();
  s.retry_send_acp_format_reply = sender != nullptr ? 1 : 0;
  s.repeating = sender;
  s.repeating_result = result;
  acp_context().keep_requester = sender != nullptr;
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(uint16_t code) {
  for (const CommandEntry& e : kCommands)
    if (e.code == code) return &e;
  return nullptr;
}

void DispatchRequest() {
  MacAddr own{};
  if (!link().hw_addr(AcpIfname(), &own)) return;
  // Any new request ends the repeating of a format reply.
  set_repeating(nullptr);

  const uint16_t received = AcpCommand();
  const CommandEntry* e = find_command(acp_base_code(received));
  if (e == nullptr) {
    kestrun::debug_print("Capture : Unknown (%x)\n", received);
    return;
  }
  if (e->handler == nullptr) return;
  if (e->label != nullptr && kestrun::debug_level() > 0)
    kestrun::debug_print("\n%06x: ***** %s\n", static_cast<unsigned>(kestrun::clock_now()), e->label);
  if (e->trace != nullptr) kestrun::debug_print("%s", e->trace);
  if (e->notice != nullptr) kestrun::log_msg(LOG_NOTICE, "%s", e->notice);

  ReplyBuffer reply;
  const uint32_t result = e->handler(reply);
  if (e->flags & kChangesInterface) InterfaceChanged();
  if (e->reply == nullptr || !reply.send) return;
  if (e->flags & kRepeatReply) {
    set_repeating(e->reply, result);
    alarm(kRepeatSeconds);
  }
  (*e->reply)(result, reply.payload);
  if (e->finish == nullptr || result != ACP_RESULT_OK) return;
  const uint32_t finished = e->finish->run();
  kestrun::sleep_seconds(kFinishDelaySeconds);
  (*e->finish->reply)(finished);
}

void RepeatFormatReply() {
  ServiceState& s = service();
  if (s.retry_send_acp_format_reply != 1 || s.repeating == nullptr) return;
  (*s.repeating)(s.repeating_result);
  alarm(kRepeatSeconds);
}

}  // namespace lanagent
