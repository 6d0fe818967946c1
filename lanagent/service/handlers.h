// Request handlers. Each reads the current request through the transport's
// accessors and returns the result code of its reply.
#pragma once

#include <cstdint>

#include "service/dispatch.h"

namespace lanagent {

uint32_t FillPingPacket(ReplyBuffer& reply);
uint32_t FillInfoPacket(ReplyBuffer& reply);

// Discover: the reply record, or no reply when this appliance does not answer
// that kind of discover in its working mode and standby state.
bool DiscoverAnswered(uint16_t request);
uint32_t FillDiscoverPacket(ReplyBuffer& reply);
uint32_t FillDiscoverStandbyPacket(ReplyBuffer& reply);
uint32_t FillDiscoverIscsiPacket(ReplyBuffer& reply);

// ACP_SPECIAL: the sub-command table.
uint32_t FillSpecialPacket(ReplyBuffer& reply);

// The one-line command, the format of the disks, the removal of the saved
// configuration.
uint32_t FillCmdPacket(ReplyBuffer& reply);
uint32_t FillFormatPacket(ReplyBuffer& reply);
uint32_t FillEraseUserPacket(ReplyBuffer& reply);

// Changes of address and interface settings.
uint32_t FillChangeIpPacket(ReplyBuffer& reply);
uint32_t FillChangeIpIFSetPacket(ReplyBuffer& reply);

// Interface list and interface detail.
uint32_t FillACPGetIfInfoReplyPacket(ReplyBuffer& reply);
uint32_t FillACPGetIfInfoDetailReplyPacket(ReplyBuffer& reply);

// The firmware and file update. The end handlers return the end check's result;
// when it is 0 the finish handler runs the update step for the finish reply.
uint32_t FillFirmup2Packet(ReplyBuffer& reply);
uint32_t FillFileSendPacket(ReplyBuffer& reply);
uint32_t FillFileSendEndPacket(ReplyBuffer& reply);
uint32_t FillFirmupEndPacket(ReplyBuffer& reply);
uint32_t FillFileSendFinishPacket();

}  // namespace lanagent
