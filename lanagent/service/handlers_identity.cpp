// Identity requests: ping and the informational ACP_INFO.
#include "kestrun/base/log.h"
#include "protocol/acp.h"
#include "service/handlers.h"

namespace lanagent {

uint32_t FillPingPacket(ReplyBuffer&) {
  kestrun::debug_print("-- ACP_PING\n");
  return ACP_RESULT_OK;
}

uint32_t FillInfoPacket(ReplyBuffer& reply) {
  kestrun::debug_print("-- ACP_INFO\n");
  reply.send = false;
  return ACP_RESULT_OK;
}

}  // namespace lanagent
