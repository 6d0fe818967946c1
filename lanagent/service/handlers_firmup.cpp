// The firmware and file update: ACP_FIRMUP2 (product, password, /boot),
// ACP_FILESEND (the file announced, the receiver started), ACP_FILESEND_END (the
// received file checked, then installed) and the older ACP_FIRMUP_END.
//
// A file send is accepted only from a requester that passed the firmware
// update's password check a short while ago or holds the authenticated state;
// the end of a transfer only from the requester that announced it.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "protocol/auth.h"
#include "protocol/transport.h"
#include "service/firmup.h"
#include "service/handlers.h"
#include "service/sources.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr size_t kFirmup2Size = 40;
constexpr size_t kFileSendSize = 268;
constexpr size_t kFileSendPathAt = 12;
constexpr size_t kMaxBootDevice = 31;

// The request's payload, zero-filled to `size` bytes.
std::vector<uint8_t> payload_of(size_t size) {
  const auto p = AcpPayload();
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), p.data(), std::min(size, p.size()));
  return out;
}

bool product_matches(uint32_t requested, const char* who) {
  const uint32_t own = read_product_id();
  if (requested == own) return true;
  debug_print("%s FIRM PID=0x%x ProductID=0x%x\n", who, requested, own);
  return false;
}

// A boot device name as the feature file gives it: letters, digits, '_' and
// '-' (not first), so that "/dev/<name>" names a device node and nothing else.
bool valid_device(const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > kMaxBootDevice || name[0] == '-') return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

uint32_t boot_size_check(const char* message) {
  const int64_t mb = GetPartitionSize(kBootDir);
  if (mb >= kMinBootMB) return ACP_RESULT_OK;
  debug_print(message, "FillFirmup2Packet", static_cast<int>(mb));
  return ACP_RESULT_NO_SPACE;
}

// A tool's exit status, its words as separate arguments.
int run(std::vector<std::string> argv) {
  kestrun::RunSpec spec;
  spec.argv = std::move(argv);
  return kestrun::run_tool(spec);
}

// /boot mounted and large enough.
uint32_t prepare_boot() {
  if (IsMount(kBootDir))
    return boot_size_check("%s>\"/boot\" is already mounted but it doesn't have enough space(%dMB).\n");
  if (LibKestrunBin_IsSupportRaid()) run({"exec_libkestrun", "startSysMd"});
  char device[kMaxBootDevice + 1] = {};
  LibKestrunBin_GetConfValInStringByKey(device, sizeof device, "DEV_BOOT");
  const bool mounted = valid_device(device) &&
                       run({"mount", std::string("/dev/") + device, kBootDir}) == 0;
  if (!mounted) {
    debug_print("%s>couldn't mount the partition \"/boot\".\n", "FillFirmup2Packet");
    return ACP_RESULT_NO_SPACE;
  }
  return boot_size_check("%s>\"/boot\" doesn't have enough space(%dMB).\n");
}

bool may_send_files() {
  if (IsAuthenticatedRequester()) return true;
  const FileTransfer& t = service().transfer;
  const auto age = static_cast<uint64_t>(kestrun::clock_now() - t.granted_at);
  return t.granted && t.granted_to == AcpRequester() && age <= static_cast<uint64_t>(kFirmupGrantSeconds);
}

// Ends the transfer: the receiver stops, the received file and hand-over files
// go, and only a new announcement starts another.
void drop_transfer() {
  FileTransfer& t = service().transfer;
  if (!t.announced && t.receiver_done < 0) return;
  KillFirmRecvServ();
  discard_received();
  t.announced = false;
}

}  // namespace

uint32_t FillFirmup2Packet(ReplyBuffer&) {
  // The password first: a refused request, from whichever host, leaves the state
  // of a transfer in progress (another PC's announced checksum) as it was.
  if (!IsAuthenticatedRequester() && ApsPasswdCheck() != ACP_RESULT_OK) return ACP_RESULT_PASSWORD;
  FileTransfer& t = service().transfer;
  t.expected_checksum = 0;
  t.granted = true;
  t.granted_to = AcpRequester();
  t.granted_at = kestrun::clock_now();
  const std::vector<uint8_t> p = payload_of(kFirmup2Size);
  if (!product_matches(kestrun::load_le32(&p[4]), "FillFirmup2Packet")) return ACP_RESULT_PRODUCT;
  const uint32_t type = kestrun::load_le32(&p[0]);
  if (type != kFirmTypeFile) {
    debug_print("ACP_FIRMUP_RAKA_REPLY Unknown FIRM_TYPE acpfirm3->firm_type=0x%x\n", type);
    return ACP_RESULT_FILE_TYPE;
  }
  return prepare_boot();
}

uint32_t FillFileSendPacket(ReplyBuffer&) {
  if (!may_send_files()) {
    debug_print(">%s: no password check passed.\n", "FillFileSendPacket");
    return ACP_RESULT_PASSWORD;
  }
  FileTransfer& t = service().transfer;
  t.expected_checksum = 0;
  const std::vector<uint8_t> p = payload_of(kFileSendSize);
  if (!product_matches(kestrun::load_le32(&p[0]), "FillFileSendPacket")) return ACP_RESULT_PRODUCT;
  const uint32_t size = kestrun::load_le32(&p[4]);
  FilePaths paths;
  switch (file_paths({p.data() + kFileSendPathAt, kFilePathField}, &paths)) {
    case PathVerdict::kEmpty:
      debug_print("path hasn't been passed.\n");
      return ACP_RESULT_FAIL;
    case PathVerdict::kRefused:
      if (size == 0) break;
      debug_print("path is something wrong\n");
      return ACP_RESULT_FAIL;
    case PathVerdict::kOk:
      break;
  }
  if (size == 0) {
    debug_print("size is zero.\n");
    return ACP_RESULT_FAIL;
  }
  // One transfer at a time: an earlier one still running ends here, and its
  // file no longer takes up room.
  drop_transfer();
  const int64_t room = available_bytes(paths.dir);
  if (room < static_cast<int64_t>(size)) {
    debug_print("there is no enough space in system hdd to receive a firmware. (%d < %d)\n",
                static_cast<int>(room < 0 ? -1 : room >> 20), static_cast<int>(size >> 20));
    return ACP_RESULT_NO_SPACE;
  }
  t.expected_checksum = kestrun::load_le32(&p[8]);
  t.final_path = paths.final_path;
  t.received_path = paths.received_path;
  if (Create_firm_recive2_with_path(size, kFirmTypeFile, t.received_path, AcpRequesterAddr()) < 0) {
    debug_print("Create_firm_recive() failed.\n");
    return ACP_RESULT_FAIL;
  }
  t.announced = true;
  t.requester = AcpRequester();
  return ACP_RESULT_OK;
}

uint32_t FillFileSendEndPacket(ReplyBuffer&) {
  FileTransfer& t = service().transfer;
  if (!t.announced) return ACP_RESULT_FAIL;
  if (!(t.requester == AcpRequester())) return ACP_RESULT_PASSWORD;  // not the sender's to end
  if (AcpHeader().result != 0) {
    drop_transfer();
    return ACP_RESULT_FAIL;
  }
  if (!wait_receiver_end(kEndWaitSeconds) || CheckFileData() != 0) {
    drop_transfer();
    return ACP_RESULT_FAIL;
  }
  return ACP_RESULT_OK;
}

uint32_t FillFileSendFinishPacket() {
  const uint32_t r = DoFileUpdate();
  service().transfer.announced = false;
  return r;
}

uint32_t FillFirmupEndPacket(ReplyBuffer&) {
  const FileTransfer& t = service().transfer;
  if (AcpHeader().result != 0) {
    if (!t.announced || t.requester == AcpRequester()) drop_transfer();
    return ACP_RESULT_FAIL;
  }
  debug_print(">%s: share mem fail.\n", "CheckFirmwareData");
  return ACP_RESULT_FAIL;
}

}  // namespace lanagent
