// The ACP_SPECIAL sub-commands that run the maintenance operations: the web
// password change, the inspection test, the file checksum, the test mount, the
// USB disk list reset and the flash erase.
#include <cstring>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "protocol/auth.h"
#include "protocol/scramble.h"
#include "protocol/senders.h"
#include "service/jobs.h"
#include "service/maintenance.h"
#include "service/special.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t kUnreadable = 0xFFFF;  // the checksum of a file that cannot be read
constexpr uint32_t kResetAction = 0x27;  // the password reset: the permit alone

// Zeroes a clear password when it goes out of scope.
struct NewPassword {
  char text[kClearPasswordBuffer] = {};
  ~NewPassword() { explicit_bzero(text, sizeof text); }
};

constexpr int64_t kShortTest = 4, kLongTest = 32;  // blocks at each end

}  // namespace

uint32_t special_inspection(const ACPSpecial& request) {
  if (request.action > 1) return kFailed;
  return InspectionRwTest(SpecialText(request), request.action == 0 ? kShortTest : kLongTest);
}

// The operations write their own debug lines.
// A file named in a request is an appliance path, as the file update's
// destination; the inspection test's device node is used as given.
//
// A file of any length can be named by anyone, so it is read by a child while
// the loop goes on; a second checksum meanwhile is refused.
uint32_t special_checksum(const ACPSpecial& request, ReplyBuffer& reply) {
  if (JobRunning(JobKind::kChecksum)) {
    debug_print("ACP_Special_Reply() a checksum is running already.\n");
    return ACP_RESULT_PASSWORD;
  }
  const std::string path = SpecialText(request);
  const std::string at = path.empty() ? path : kestrun::sys_path(path);
  if (StartJob(JobKind::kChecksum, SendSpecialReply, {kUnreadable, {}}, [at] { return JobOutcome{FileChecksum(at), {}}; }) < 0) {
    debug_print("ACP_Special_Reply() could not start the checksum.\n");
    return kUnreadable;
  }
  reply.send = false;  // the job answers
  return ACP_RESULT_OK;
}
uint32_t special_test_mount(const ACPSpecial&) { return TestMount(); }
uint32_t special_usb_reset(const ACPSpecial&) { return ClearUsbInfo(); }

uint32_t special_nand_erase(const ACPSpecial&) { return static_cast<uint32_t>(LibKestrunBin_NandErase()); }

uint32_t special_webpass(const ACPSpecial& request) {
  if (request.action == 0) {
    if (const uint32_t r = ApsPasswdCheck(); r != ACP_RESULT_OK) return r;
  } else if (request.action != kResetAction && !IsAuthenticatedRequester()) {
    debug_print("ERROR!!! not parmit.\n");
    return ACP_RESULT_PASSWORD;
  }
  NewPassword pw;
  // Its own comparison with the current password decides nothing here.
  ApsSpecialDecodePassword(pw.text);
  // An empty password would pass the character check: refused as well.
  if (pw.text[0] == '\0' || ApsPasswdCharCheck(pw.text) != 0) return ACP_RESULT_PASSWORD;
  return SetAdminPassword(pw.text);
}

}  // namespace lanagent
