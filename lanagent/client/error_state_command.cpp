// The client's error-state query: what the front panel's LCD buffers show and the
// active error and information codes, each printed with its number, its name,
// the disk, array or task it is about, and the time it was set.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "client/client_run.h"
#include "client/commands.h"
#include "kestrun/base/bytes.h"
#include "protocol/transport.h"
#include "service/status.h"

namespace lanagent::client {

namespace {

using Rec = AcpErrorState;

std::string time_text(kestrun::ByteReader& in) {
  uint16_t t[6];
  for (uint16_t& v : t) v = in.le16();
  if (t[0] == 0 && t[1] == 0 && t[2] == 0) return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", unsigned{t[0]}, unsigned{t[1]}, unsigned{t[2]},
                unsigned{t[3]}, unsigned{t[4]}, unsigned{t[5]});
  return buf;
}

// The name of a code number. Several names share a number (one per disk, array
// or task); the one whose slot is the reply's target is taken, else the first.
std::string code_name(uint8_t num, std::string_view target) {
  const char* first = nullptr;
  for (const CodeStrNum& row : code_str_num) {
    if (row.num != num) continue;
    if (first == nullptr) first = row.name;
    const std::string_view name(row.name);
    if (!target.empty() && name.size() > target.size() && name.substr(0, target.size()) == target &&
        name[target.size()] == '_')
      return row.name;
  }
  return first != nullptr ? first : "unknown";
}

void print_codes(const char* kind, std::span<const uint8_t> p, size_t at) {
  int shown = 0;
  for (size_t i = 0; i < Rec::kCodeCount; ++i) {
    kestrun::ByteReader in(p.data(), p.size());
    in.seek(at + i * Rec::kCodeEntry);
    const uint8_t code = in.u8();
    const std::string target(in.text(Rec::kTargetLen));
    in.seek(at + i * Rec::kCodeEntry + Rec::kCodeTimeAt);
    const std::string when = time_text(in);
    if (code == 0 && target.empty() && when == "-") continue;  // an unused entry
    std::printf("%s%zu=%u %s target=%s time=%s\n", kind, i + 1, code,
                code == kNoCode ? "unknown" : code_name(code, target).c_str(), target.empty() ? "-" : target.c_str(),
                when.c_str());
    ++shown;
  }
  if (shown == 0) std::printf("%s=none\n", kind);
}

void print_error_state() {
  const auto p = AcpPayload();
  kestrun::ByteReader head(p.data(), p.size());
  std::printf("format=%u\n", head.le16());
  for (size_t i = 0; i < Rec::kLcdCount; ++i) {
    kestrun::ByteReader in(p.data(), p.size());
    in.seek(Rec::kLcdAt + i * Rec::kLcdEntry);
    const std::string name(in.text(Rec::kLcdNameLen));
    in.seek(Rec::kLcdAt + i * Rec::kLcdEntry + Rec::kLcdTimeAt);
    const std::string when = time_text(in);
    if (name.empty())
      std::printf("lcd%zu=free\n", i);
    else
      std::printf("lcd%zu=%s time=%s\n", i, name.c_str(), when.c_str());
  }
  print_codes("error", p, Rec::kErrorAt);
  print_codes("info", p, Rec::kInfoAt);
}

}  // namespace

int hq_client_GetErrorState(ClientRun& run) {
  return broadcast_query(run, SendGetErrorState, {}, print_error_state, true);
}

}  // namespace lanagent::client
