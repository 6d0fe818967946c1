// Maintenance operations behind the ACP_SPECIAL sub-commands.
#include "service/maintenance.h"

#include "kestrun/base/log.h"
#include "protocol/acp.h"

namespace lanagent {

using kestrun::debug_print;

uint32_t InspectionRwTest(const std::string& path, int64_t blocks) {
  (void)path;
  (void)blocks;
  return ACP_RESULT_INSPECTION;
}

uint32_t FileChecksum(const std::string& path) {
  (void)path;
  const uint32_t r = 0xFFFF;
  debug_print("ACP_Special_Reply()libhq_FileChksum(). lRet=%04x\n", r);
  return r;
}

uint32_t TestMount() {
  const uint32_t r = ACP_RESULT_REFUSED;
  debug_print("ACP_Special_Reply()libhq_Mount(). lRet=%04x\n", r);
  return r;
}

uint32_t ClearUsbInfo() {
  debug_print("ACP_Special_Reply() clear_usb_info. lRet=%04x\n", 0u);
  return ACP_RESULT_OK;
}

uint32_t SetAdminPassword(const std::string& new_password) {
  (void)new_password;
  debug_print("execute usermod. user=%s new_pass=%s\n", "admin", "");
  return ACP_RESULT_REFUSED;
}

}  // namespace lanagent
