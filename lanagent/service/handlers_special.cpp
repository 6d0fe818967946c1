// ACP_SPECIAL: one table of sub-commands. Those that drive the one-command permit
// and the authenticated state are here; a sub-command not in the table is
// answered as unsupported.
#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "protocol/auth.h"
#include "protocol/transport.h"
#include "service/handlers.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

enum class Permit {
  kNone,      // anyone
  kRequired,  // the permit must be open for the requester
};

struct SpecialCommand {
  uint8_t code;
  const char* name;
  Permit permit;
  uint32_t (*run)(const ACPSpecial& request);
};

// The authenticated state goes off first, whatever follows: a failed attempt
// leaves no earlier authentication behind.
uint32_t special_authenticate(const ACPSpecial&) {
  SetAuthenticated(false);
  if (!IsPermitOneCommand()) return ACP_RESULT_NOT_PERMITTED;
  const uint32_t r = ApsPasswdCheck();
  if (r == ACP_RESULT_OK) SetAuthenticated(true);
  return r;
}

uint32_t special_en_onecmd(const ACPSpecial& request) {
  if (request.action != 0) {
    set_run_flags(run_flags() & ~kRunOneCommand);
    DisableOneCommand();
    return ACP_RESULT_OK;
  }
  if (ApsApservdPasswdCheck() != ACP_RESULT_OK) return ACP_RESULT_PASSWORD;
  set_run_flags(run_flags() | kRunOneCommand);
  EnableOneCommand();
  return ACP_RESULT_OK;
}

constexpr SpecialCommand kSpecialCommands[] = {
    // Tests the permit itself, after clearing the authenticated state.
    {SPECIAL_CMD_AUTHENTICATE, "SPECIAL_CMD_AUTHENTICATE", Permit::kNone, special_authenticate},
    {SPECIAL_CMD_EN_ONECMD, "SPECIAL_CMD_EN_ONECMD", Permit::kNone, special_en_onecmd},
};

}  // namespace

uint32_t FillSpecialPacket(ReplyBuffer&) {
  const auto payload = AcpPayload();
  const ACPSpecial request = DecodeACPSpecial(payload.data(), payload.size());
  debug_print("\n%06x: ***** %s cmd[0x%02x]\n", static_cast<unsigned>(kestrun::clock_now()), "ACP_Special_Reply",
              request.cmd);
  for (const SpecialCommand& c : kSpecialCommands) {
    if (c.code != request.cmd) continue;
    debug_print("%s\n", c.name);
    if (c.permit == Permit::kRequired && !IsPermitOneCommand()) return ACP_RESULT_NOT_PERMITTED;
    return c.run(request);
  }
  debug_print("default\n");
  debug_print("ACP_Special_Reply() not support command. cmd=%02x\n", request.cmd);
  return ACP_RESULT_UNSUPPORTED;
}

}  // namespace lanagent
