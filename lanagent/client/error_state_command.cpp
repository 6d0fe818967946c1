// The client's status queries: what the front panel's LCD buffers show and the
// active error and information codes, each printed with its number, its name,
// the disk, array or task it is about, and the time it was set; and the clock.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_run.h"
#include "client/commands.h"
#include "client/json_out.h"
#include "kestrun/base/bytes.h"
#include "protocol/transport.h"
#include "service/status.h"

namespace lanagent::client {

namespace {

using Rec = AcpErrorState;

using Time = std::array<uint16_t, 6>;

Time read_time(kestrun::ByteReader& in) {
  Time t;
  for (uint16_t& v : t) v = in.le16();
  return t;
}

bool no_time(const Time& t) { return t[0] == 0 && t[1] == 0 && t[2] == 0; }

std::string time_text(const Time& t) {
  if (no_time(t)) return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", unsigned{t[0]}, unsigned{t[1]}, unsigned{t[2]},
                unsigned{t[3]}, unsigned{t[4]}, unsigned{t[5]});
  return buf;
}

Json time_json(const Time& t) { return no_time(t) ? Json() : json_time(t); }

// The name of a code number. Several names share a number (one per disk, array
// or task); the one whose slot is the reply's target is taken, else the first.
std::string code_name(uint8_t num, std::string_view target) {
  if (num == kNoCode) return "unknown";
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

struct LcdEntry {
  std::string name;  // empty: the buffer is free
  Time when;
};

struct CodeEntry {
  size_t number;  // its place in the list, from 1
  uint8_t code;
  std::string target;
  Time when;
};

struct ErrorState {
  uint16_t format = 0;
  std::vector<LcdEntry> lcd;
  std::vector<CodeEntry> error, info;  // the used entries
};

std::vector<CodeEntry> decode_codes(std::span<const uint8_t> p, size_t at) {
  std::vector<CodeEntry> codes;
  for (size_t i = 0; i < Rec::kCodeCount; ++i) {
    kestrun::ByteReader in(p.data(), p.size());
    in.seek(at + i * Rec::kCodeEntry);
    CodeEntry e{i + 1, in.u8(), std::string(in.text(Rec::kTargetLen)), {}};
    in.seek(at + i * Rec::kCodeEntry + Rec::kCodeTimeAt);
    e.when = read_time(in);
    if (e.code == 0 && e.target.empty() && no_time(e.when)) continue;  // an unused entry
    codes.push_back(std::move(e));
  }
  return codes;
}

ErrorState decode_error_state(std::span<const uint8_t> p) {
  ErrorState r;
  kestrun::ByteReader head(p.data(), p.size());
  r.format = head.le16();
  for (size_t i = 0; i < Rec::kLcdCount; ++i) {
    kestrun::ByteReader in(p.data(), p.size());
    in.seek(Rec::kLcdAt + i * Rec::kLcdEntry);
    LcdEntry e{std::string(in.text(Rec::kLcdNameLen)), {}};
    in.seek(Rec::kLcdAt + i * Rec::kLcdEntry + Rec::kLcdTimeAt);
    e.when = read_time(in);
    r.lcd.push_back(std::move(e));
  }
  r.error = decode_codes(p, Rec::kErrorAt);
  r.info = decode_codes(p, Rec::kInfoAt);
  return r;
}

void print_codes(const char* kind, const std::vector<CodeEntry>& codes) {
  for (const CodeEntry& e : codes)
    std::printf("%s%zu=%u %s target=%s time=%s\n", kind, e.number, e.code, code_name(e.code, e.target).c_str(),
                e.target.empty() ? "-" : e.target.c_str(), time_text(e.when).c_str());
  if (codes.empty()) std::printf("%s=none\n", kind);
}

Json codes_json(const std::vector<CodeEntry>& codes) {
  Json list = Json::array();
  for (const CodeEntry& e : codes)
    list.push_back({{"number", e.number},
                    {"code", e.code},
                    {"name", code_name(e.code, e.target)},
                    {"target", e.target},
                    {"OccuredTime", time_json(e.when)}});
  return list;
}

void print_error_state(const ClientRun& run) {
  const ErrorState r = decode_error_state(AcpPayload());
  if (run.json != nullptr) {
    Json lcd = Json::array();
    for (const LcdEntry& e : r.lcd) lcd.push_back({{"name", e.name}, {"OccuredTime", time_json(e.when)}});
    json_reply(run, {{"format", r.format}, {"lcd", lcd}, {"error", codes_json(r.error)}, {"info", codes_json(r.info)}});
    return;
  }
  std::printf("format=%u\n", r.format);
  for (size_t i = 0; i < r.lcd.size(); ++i) {
    if (r.lcd[i].name.empty())
      std::printf("lcd%zu=free\n", i);
    else
      std::printf("lcd%zu=%s time=%s\n", i, r.lcd[i].name.c_str(), time_text(r.lcd[i].when).c_str());
  }
  print_codes("error", r.error);
  print_codes("info", r.info);
}

// ---- the clock --------------------------------------------------------------------

struct ClockState {
  uint16_t format = 0, ntp_state = 0;
  Time present{}, ntp{};
  int16_t zone_flag = 0;
  uint16_t zone_hour = 0, zone_sec = 0;
};

ClockState decode_clock_state(std::span<const uint8_t> p) {
  ClockState r;
  kestrun::ByteReader in(p.data(), p.size());
  r.format = in.le16();
  in.seek(AcpClock::kNtpStateAt);
  r.ntp_state = in.le16();
  r.present = read_time(in);
  r.ntp = read_time(in);
  r.zone_flag = static_cast<int16_t>(in.le16());
  r.zone_hour = in.le16();
  r.zone_sec = in.le16();
  return r;
}

void print_clock_state(const ClientRun& run) {
  const ClockState r = decode_clock_state(AcpPayload());
  if (run.json != nullptr) {
    json_reply(run, {{"format", r.format},
                     {"ntp_state", r.ntp_state},
                     {"PresentTime", json_time(r.present)},
                     {"ntp_time", time_json(r.ntp)},
                     {"TimeZone", {{"flag", r.zone_flag}, {"hour", r.zone_hour}, {"sec", r.zone_sec}}}});
    return;
  }
  std::printf("format=%u\n", r.format);
  std::printf("ntp_state=%u\n", r.ntp_state);
  std::printf("present_time=%s\n", time_text(r.present).c_str());
  std::printf("ntp_time=%s\n", time_text(r.ntp).c_str());
  // The offset of local standard time: hours and hundredths of an hour (the
  // record marks UTC itself as west; printed +0.00).
  const bool west = r.zone_flag < 0 && (r.zone_hour != 0 || r.zone_sec != 0);
  std::printf("timezone=%c%u.%02u\n", west ? '-' : '+', unsigned{r.zone_hour}, unsigned{r.zone_sec});
}

}  // namespace

int hq_client_GetErrorState(ClientRun& run) {
  return broadcast_query(run, SendGetErrorState, {}, [&] { print_error_state(run); }, true);
}

int hq_client_GetClockState(ClientRun& run) {
  return broadcast_query(run, SendGetClockState, {}, [&] { print_clock_state(run); }, true);
}

}  // namespace lanagent::client
