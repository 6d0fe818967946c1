// The client's feature and backup commands: read or set one model feature on a
// searched target, and ask every appliance for the settings of one backup task.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_run.h"
#include "client/commands.h"
#include "client/json_out.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/dump.h"
#include "protocol/transport.h"

namespace lanagent::client {

namespace {

// The feature record as both requests carry it.
constexpr size_t kFeatureKeyAt = 8, kFeatureKeyLen = 64, kFeatureMsgAt = 72;
constexpr size_t kFeatureRecord = 76;  // the 72 bytes before the value, its terminator and three zero bytes

// Backup info reply.
constexpr size_t kBackupNameAt = 24, kBackupNameLen = 64, kBackupStartLen = 8,
                 kBackupFolderAt = 96;  // the start time follows the name
constexpr uint32_t kDefaultTask = 1;

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

std::vector<uint8_t> feature_request(const std::string& key, const std::string* value) {
  const size_t vlen = value != nullptr ? value->size() : 0;
  std::vector<uint8_t> rec(kFeatureRecord + vlen, 0);
  kestrun::ByteWriter out(rec.data(), rec.size());
  out.le32(static_cast<uint32_t>(vlen));
  out.seek(kFeatureKeyAt);
  out.text(key, kFeatureKeyLen);
  if (value != nullptr) out.bytes(value->data(), vlen);
  return rec;
}

// The reply's value text, printed; -1 when its result is not 0.
int print_feature_reply(const ClientRun& run, const std::string& key) {
  const ACPHeader h = AcpHeader();
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  const uint32_t len = in.le32();
  std::string msg;  // after the length (at 0) and the key
  if (p.size() > kFeatureMsgAt) {
    const char* text = reinterpret_cast<const char*>(p.data() + kFeatureMsgAt);
    msg.assign(text, strnlen(text, p.size() - kFeatureMsgAt));
  }
  if (run.verbose()) {
    std::puts("get command reply.");
    std::printf("acph->result=%u\n", h.result);
    std::printf("acph->option_size = %d\n", h.option_size);
    std::printf("pracpfp->len=%u\n", len);
    std::printf("%s=", key.c_str());
  }
  if (run.json == nullptr)
    std::printf("%s\n", msg.c_str());
  else if (h.result == ACP_RESULT_OK)
    json_reply(run, {{"len", len}, {"key", key}, {"msg", msg}});
  return h.result == ACP_RESULT_OK ? 0 : -1;
}

// One feature exchange with the target; the reply is printed. 0 or -1.
int feature_exchange(ClientRun& run, const target_info& target, const RequestSender& sender,
                     const std::vector<uint8_t>& record, const std::string& key) {
  const Expect expect{acp_reply_code(sender.code), 0, &target.mac};
  const WaitResult w = exchange(run, sender, target.ip, record, expect, [&](int* r) {
    *r = print_feature_reply(run, key);
    return Next::kStop;
  });
  return w.stopped ? w.result : -1;
}

bool find_target(ClientRun& run, target_info* target) {
  if (hq_client_SearchTarget(run, target) == 0) return true;
  std::puts("Can't find target!");
  return false;
}

void print_backup_info(const ClientRun& run) {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  const uint16_t length = in.le16();
  in.seek(4);
  const uint32_t status = in.le32(), type = in.le32(), week = in.le32(), workmode = in.le32();
  const uint8_t keep_generation = in.u8(), month = in.u8();
  in.seek(kBackupNameAt);
  const std::string name(in.text(kBackupNameLen));
  const std::string start_time(in.text(kBackupStartLen));
  std::string folder;
  if (p.size() > kBackupFolderAt) {
    const char* text = reinterpret_cast<const char*>(p.data() + kBackupFolderAt);
    folder.assign(text, strnlen(text, p.size() - kBackupFolderAt));
  }
  if (run.debug()) {
    const size_t n = std::min<size_t>(length, p.size());
    kestrun::debug_print("%s", DumpText(p.data(), "payload", p.data(), n).c_str());
  }
  if (run.json != nullptr) {
    json_reply(run, {{"length", length},
                     {"status", status},
                     {"type", type},
                     {"week", week},
                     {"workmode", workmode},
                     {"keep_generation", keep_generation},
                     {"month", month},
                     {"name", name},
                     {"start_time", start_time},
                     {"folder", folder}});
    return;
  }
  std::printf("name=%s\n", name.c_str());
  std::printf("start_time=%s\n", start_time.c_str());
  std::printf("status=0x%08x\n", status);
  std::printf("type=0x%08x\n", type);
  std::printf("week=0x%08x\n", week);
  std::printf("workmode=0x%08x\n", workmode);
  std::printf("keep_generation=0x%02x\n", keep_generation);
  std::printf("month=0x%02x\n", month);
  std::printf("folder=%s\n", folder.c_str());
}

}  // namespace

int hq_client_GetFeature(ClientRun& run) {
  target_info target;
  if (!find_target(run, &target)) return -1;
  const std::string key = first_line(run.argument);
  if (feature_exchange(run, target, SendGetFeature, feature_request(key, nullptr), key) != 0) {
    std::puts("failed to get feature!");
    return -1;
  }
  return 0;
}

int hq_client_SetFeature(ClientRun& run) {
  const std::string key = first_line(run.argument);
  if (run.verbose()) {
    std::printf("feature->key=%s\n", key.c_str());
    std::printf("feature->val=%s\n", run.value.c_str());
  }
  target_info target;
  if (!find_target(run, &target)) return -1;
  PermitSession permit(run, target);
  if (!permit.open()) {
    if (!permit.interrupted()) std::puts("Can't parmit 1 line command!");
    return -1;
  }
  int result = 0;
  if (permit.interrupted() ||
      feature_exchange(run, target, SendSetFeature, feature_request(key, &run.value), key) != 0) {
    if (!permit.interrupted()) std::puts("failed to set feature!");
    result = -1;
  }
  if (permit.close() != 0) {
    std::puts("Can't close 1 line command authentification!");
    result = -1;
  }
  return result;
}

int hq_client_GetBackupInfo(ClientRun& run) {
  const uint32_t task =
      run.argument.empty() ? kDefaultTask : static_cast<uint32_t>(std::strtoul(run.argument.c_str(), nullptr, 10));
  uint8_t request[4];
  kestrun::store_le32(request, task);  // the send turns it into its wire order
  return broadcast_query(run, SendGetBackupInfo, request, [&] { print_backup_info(run); });
}

}  // namespace lanagent::client
