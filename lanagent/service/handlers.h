// Request handlers. Each reads the current request through the transport's
// accessors and returns the result code of its reply.
#pragma once

#include <cstdint>

#include "service/dispatch.h"

namespace lanagent {

uint32_t FillPingPacket(ReplyBuffer& reply);
uint32_t FillInfoPacket(ReplyBuffer& reply);

}  // namespace lanagent
