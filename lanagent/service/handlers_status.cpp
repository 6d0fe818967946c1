// The status replies: clock and time zone, error and information codes with the
// LCD contents, model features, backup tasks and iSCSI target sessions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "keywords.h"
#include "protocol/acp.h"
#include "protocol/auth.h"
#include "protocol/transport.h"
#include "service/clock_setters.h"
#include "service/sources.h"
#include "service/status.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr char kNtpResult[] = "/etc/tavik/ntp_result";
constexpr char kLcdStatus[] = "/tmp/lcd_status";
constexpr char kErrorStatus[] = "/tmp/error_status";
constexpr char kInfoStatus[] = "/tmp/info_status";
constexpr char kBackupFile[] = "/etc/tavik/backup";
constexpr char kIetSession[] = "/proc/net/iet/session";
constexpr char kIetdConf[] = "/etc/ietd.conf";
constexpr size_t kNtpLine = 127;
constexpr size_t kStatusFileCap = 1 << 20;  // far beyond any list the monitor writes

void store_time(uint8_t* at, const uint16_t t[6]) {
  for (size_t i = 0; i < 6; ++i) kestrun::store_le16(at + 2 * i, t[i]);
}

// ---- files read at fixed names in shared folders -------------------------------

enum class FileRead { kOk, kMissing, kUnreadable };

// A status file: opened without following a link and without waiting (a FIFO
// planted at the name must not stall the service), read only when it is a
// regular file.
FileRead read_status_file(const char* abs, std::string* out) {
  const int fd = open(kestrun::sys_path(abs).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::kMissing : FileRead::kUnreadable;
  struct stat st {};
  FileRead r = FileRead::kOk;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) r = FileRead::kUnreadable;
  out->clear();
  char buf[4096];
  while (r == FileRead::kOk && out->size() < kStatusFileCap) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) out->append(buf, static_cast<size_t>(n));
    else if (n == 0) break;
    else if (errno != EINTR) r = FileRead::kUnreadable;
  }
  close(fd);
  return r;
}

// The lines of a text without their line ends (a last line without one counts).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// ---- error state ----------------------------------------------------------------

void fill_lcd(uint8_t* record, std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  for (size_t i = 0; i < AcpErrorState::kLcdCount && i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    uint8_t* entry = record + AcpErrorState::kLcdAt + i * AcpErrorState::kLcdEntry;
    const size_t eq = line.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
    name = name.substr(0, name.find('\t'));
    if (name.size() > AcpErrorState::kMaxName) continue;
    if (name.size() >= AcpErrorState::kMinName) std::memcpy(entry, name.data(), name.size());
    if (line.find('/') == std::string_view::npos) continue;
    const size_t tab = line.find('\t');
    uint16_t t[6] = {};
    ParseDateTime(t, tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1));
    store_time(entry + AcpErrorState::kLcdTimeAt, t);
  }
}

// One status file into its ten entries, the first ten lines in file order.
void fill_codes(uint8_t* record, size_t at, const char* path, const char* label) {
  const char* fn = "FillErrorStatePacket";
  std::string text;
  if (read_status_file(path, &text) != FileRead::kOk) {
    debug_print("%s > %s is not exist!\n", fn, path);
    return;
  }
  size_t n = 0;
  for (std::string_view line : lines_of(text)) {
    if (n >= AcpErrorState::kCodeCount) break;
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    const std::string_view name = line.substr(0, tab);
    if (name.size() > AcpErrorState::kMaxName) continue;
    uint8_t* entry = record + at + n * AcpErrorState::kCodeEntry;
    uint16_t t[6] = {};
    if (name.size() >= AcpErrorState::kMinName) {
      const std::string name_text(name);
      entry[0] = GetCodeFromString(name_text.c_str(), name_text.size());
      GetTargetFromString(entry + AcpErrorState::kTargetAt, name);
      ParseDateTime(t, tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1));
      store_time(entry + AcpErrorState::kCodeTimeAt, t);
    }
    char target[AcpErrorState::kTargetLen + 1] = {};
    std::memcpy(target, entry + AcpErrorState::kTargetAt, AcpErrorState::kTargetLen);
    const int i = static_cast<int>(n);
    debug_print("AcpErrorState->%s[%d].code=%d\n", label, i, entry[0]);
    debug_print("AcpErrorState->%s[%d].target=%s\n", label, i, target);
    debug_print("AcpErrorState->%s[%d].OccuredTime=%d/%d/%d %d:%d:%d\n", label, i, t[0], t[1], t[2], t[3], t[4], t[5]);
    ++n;
  }
}

// ---- features ------------------------------------------------------------------

struct FeatureRequest {
  uint32_t len = 0;
  std::string key;
  std::string msg;
  bool complete = false;  // the datagram holds len + 107 bytes
};

FeatureRequest feature_request() {
  const auto p = AcpPayload();
  kestrun::ByteReader in(p.data(), p.size());
  FeatureRequest r;
  r.len = in.le32();
  in.seek(AcpFeature::kKeyAt);
  r.key = std::string(in.text(AcpFeature::kKeyLen));
  if (p.size() > AcpFeature::kMsgAt) {
    const char* msg = reinterpret_cast<const char*>(p.data() + AcpFeature::kMsgAt);
    r.msg.assign(msg, strnlen(msg, p.size() - AcpFeature::kMsgAt));
  }
  const int64_t received = AcpReceivedLength();
  r.complete = received >= static_cast<int64_t>(uint64_t{r.len} + AcpFeature::kRequestExtra);
  return r;
}

// The reply record: key and value, len set; the value's terminator and two zero
// bytes after it.
std::vector<uint8_t> feature_record(std::string_view key, std::string_view value) {
  std::vector<uint8_t> rec(AcpFeature::kMsgAt + value.size() + 3, 0);
  kestrun::ByteWriter out(rec.data(), rec.size());
  out.le32(static_cast<uint32_t>(value.size()));
  out.seek(AcpFeature::kKeyAt);
  out.text(key, AcpFeature::kKeyLen);
  out.bytes(value.data(), value.size());
  return rec;
}

// A reply that would not fit one frame is refused without its record, rather than
// built into a frame the kernel will not send.
uint32_t within_one_frame(ReplyBuffer& reply, uint32_t result, size_t payload_len) {
  if (ReplyFitsOneFrame(payload_len)) return result;
  debug_print(">%s: reply of %zu bytes exceeds one frame\n", "ReplyFitsOneFrame", payload_len);
  reply.payload.clear();
  return ACP_RESULT_REFUSED;
}

// Only keywords of the feature store: the library would otherwise set any variable
// of the boot loader's environment where the store tool is missing.
bool settable_feature(const std::string& key) {
  const kestrun::feat::Keyword* k = kestrun::feat::find_keyword(key);
  return k != nullptr && k->settable();
}

// ---- backup tasks -----------------------------------------------------------------

struct BitRow {
  const char* text;
  uint32_t bit;
};

constexpr BitRow backup_status_tbl[] = {
    {"ready", 0x1}, {"run", 0x2}, {"done", 0x4}, {"err", 0x8}, {"diskfull", 0x10}};
constexpr BitRow backup_type_tbl[] = {
    {"now", 0x2}, {"day", 0x4}, {"week", 0x8}, {"month", 0x10}, {"not_scheduled", 0x1}};
constexpr BitRow backup_overwrite_tbl[] = {
    {"off", 0x1}, {"diff", 0x2}, {"diff_del", 0x4}, {"on", 0x8}, {"on_del", 0x10}};
constexpr BitRow backup_week_tbl[] = {{"Sun", 0x1},  {"Mon", 0x2},  {"Tue", 0x4}, {"Wed", 0x8},
                                      {"Thu", 0x10}, {"Fri", 0x20}, {"Sat", 0x40}};
constexpr BitRow backup_workmode_tbl[] = {{"crypt", 0x10000},    {"compress", 0x20000}, {"trashbox", 0x40000},
                                          {"mirror", 0x80000},   {"logfile", 0x100000}, {"force", 0x200000},
                                          {"hardlink", 0x400000}};

template <size_t N>
uint32_t bit_of(const BitRow (&table)[N], const std::string& value, uint32_t unknown) {
  for (const BitRow& row : table)
    if (value == row.text) return row.bit;
  return unknown;
}

std::string task_file(uint32_t task) { return kBackupFile + std::to_string(task); }

// The low 8 bits of a decimal value.
uint8_t low_byte(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<uint8_t>(static_cast<unsigned long long>(v));
}

// ---- iSCSI sessions ---------------------------------------------------------------

// Whole lines, each with its line end when it had one.
std::vector<std::string> raw_lines(const char* abs, bool* opened) {
  std::vector<std::string> lines;
  std::string text;
  *opened = read_status_file(abs, &text) == FileRead::kOk;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, stop - at));
    at = stop;
  }
  return lines;
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// The line holds `marker` followed by the name, and the name's first occurrence
// ends the line.
bool names_target(std::string_view line, std::string_view marker, std::string_view name) {
  line = without_line_end(line);
  if (line.find(std::string(marker) + std::string(name)) == std::string_view::npos) return false;
  const size_t first = line.find(name);
  return first + name.size() == line.size();
}

// The reply text: each line with the line end before it is taken whole, and
// only while the lines fit.
class SessionText {
 public:
  void set(std::string_view s) {
    text_.clear();
    full_ = false;
    add(s);
  }
  void add(std::string_view s) {
    if (full_ || text_.size() + s.size() > kIscsiReplySize - 1) {
      full_ = true;
      return;
    }
    text_.append(s);
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
  bool full_ = false;
};

}  // namespace

// ---- clock -------------------------------------------------------------------------

void GetPresentTime(uint16_t out[6], bool utc) {
  const time_t now = static_cast<time_t>(clock_seam().now());
  struct tm tm {};
  if (utc) gmtime_r(&now, &tm);
  else localtime_r(&now, &tm);
  const int fields[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  for (size_t i = 0; i < 6; ++i) out[i] = static_cast<uint16_t>(fields[i]);
}

void FillTimeZone(int16_t* flag, uint16_t* hour, uint16_t* sec) {
  // Converting to local time makes the C library load the zone rules; `timezone`
  // is then the offset of standard time, seconds west of UTC.
  tzset();
  const time_t now = static_cast<time_t>(clock_seam().now());
  struct tm tm {};
  localtime_r(&now, &tm);
  const long o = timezone;
  long a = o;
  *flag = -1;
  if (o < 0) {
    *flag = 1;
    a = -o;
  }
  *hour = static_cast<uint16_t>(a / 3600);
  *sec = static_cast<uint16_t>((a % 3600) / 36);
  debug_print("\n>%s:time offset from GMT is %hd.%hd(%d) hour\n", "FillTimeZone",
              static_cast<short>(*flag * static_cast<int>(*hour)), static_cast<short>(*sec),
              static_cast<int>(a % 36));
}

void FillClockStatePacket(uint8_t record[AcpClock::kSize]) {
  const char* fn = "FillClockStatePacket";
  std::memset(record, 0, AcpClock::kSize);
  kestrun::store_le16(record + AcpClock::kFormatAt, AcpClock::kFormat);
  if (FILE* f = std::fopen(kestrun::sys_path(kNtpResult).c_str(), "re")) {
    char line[kNtpLine + 1] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (got && std::strstr(line, "fail") == nullptr) {
      kestrun::store_le16(record + AcpClock::kNtpStateAt, 1);
      uint16_t t[6] = {};
      ParseDateTime(t, std::string_view(line, std::strcspn(line, "\n")));
      store_time(record + AcpClock::kNtpTimeAt, t);
    }
  }
  uint16_t now[6] = {};
  GetPresentTime(now, true);
  store_time(record + AcpClock::kPresentTimeAt, now);
  int16_t flag = 0;
  uint16_t hour = 0, sec = 0;
  FillTimeZone(&flag, &hour, &sec);
  kestrun::store_le16(record + AcpClock::kZoneFlagAt, static_cast<uint16_t>(flag));
  kestrun::store_le16(record + AcpClock::kZoneHourAt, hour);
  kestrun::store_le16(record + AcpClock::kZoneSecAt, sec);
  debug_print(">%s:AcpClock->PresentTime %hd/%hd/%hd %hd:%hd:%hd\n", fn, now[0], now[1], now[2], now[3], now[4],
              now[5]);
  debug_print(">%s:AcpClock->TimeZone.flag=%hd, hour=%hd, sec=%hd\n", fn, flag, hour, sec);
}

uint32_t AcpClockState(ReplyBuffer& reply) {
  reply.payload.assign(AcpClock::kSize, 0);
  FillClockStatePacket(reply.payload.data());
  return ACP_RESULT_OK;
}

// ---- error state ---------------------------------------------------------------------

int FillErrorStatePacket(uint8_t record[AcpErrorState::kSize]) {
  const char* fn = "FillErrorStatePacket";
  std::memset(record, 0, AcpErrorState::kSize);
  kestrun::store_le16(record, AcpErrorState::kFormat);
  std::string lcd;
  switch (read_status_file(kLcdStatus, &lcd)) {
    case FileRead::kUnreadable:
      return -1;
    case FileRead::kMissing:
      break;
    case FileRead::kOk:
      debug_print("%s > file opened\n", fn);
      fill_lcd(record, lcd);
      break;
  }
  debug_print("%s> SUPPORT_ERROR_NOTIFY_101 routine entered\n", fn);
  fill_codes(record, AcpErrorState::kErrorAt, kErrorStatus, "error");
  fill_codes(record, AcpErrorState::kInfoAt, kInfoStatus, "info");
  return 0;
}

uint32_t AcpErrorStateReply(ReplyBuffer& reply) {
  reply.payload.assign(AcpErrorState::kSize, 0);
  return FillErrorStatePacket(reply.payload.data()) == 0 ? ACP_RESULT_OK : ACP_RESULT_REFUSED;
}

// ---- features ----------------------------------------------------------------------

uint32_t FillAcpGetFeaturePacket(ReplyBuffer& reply) {
  const FeatureRequest req = feature_request();
  debug_print("\npracpfp->key=%s\n", req.key.c_str());
  reply.payload.assign(AcpFeature::kReplyBuffer, 0);
  if (!req.complete) return ACP_RESULT_REFUSED;
  std::vector<char> value(AcpFeature::kMaxValue, '\0');
  const bool found = LibKestrunBin_GetConfValInStringByKey(value.data(), static_cast<int>(value.size()),
                                                            req.key.c_str()) == 0;
  const std::string msg = found ? std::string(value.data()) : std::string();
  reply.payload = feature_record(req.key, msg);
  debug_print("\npsacpfp->msg=%s\n", msg.c_str());
  const uint32_t result = found ? ACP_RESULT_OK : ACP_RESULT_REFUSED;
  debug_print("result=0x%x\n", result);
  return within_one_frame(reply, result, reply.payload.size());
}

uint32_t FillAcpSetFeaturePacket(ReplyBuffer& reply) {
  const FeatureRequest req = feature_request();
  debug_print("\npracpfp->key=%s\n", req.key.c_str());
  reply.payload.assign(AcpFeature::kReplyExtra, 0);
  if (!IsPermitOneCommand()) return ACP_RESULT_NOT_PERMITTED;
  if (req.msg.empty()) {
    debug_print("pracpfp->msg is NULL!!!\n");
    return ACP_RESULT_REFUSED;
  }
  debug_print("\npracpfp->msg=%s\n", req.msg.c_str());
  if (!req.complete) return ACP_RESULT_REFUSED;
  reply.payload = feature_record(req.key, req.msg);
  uint32_t result = ACP_RESULT_REFUSED;
  if (!settable_feature(req.key)) {
    debug_print("%s is not a feature keyword\n", req.key.c_str());
  } else if (LibKestrunBin_SetConfValInString(req.key.c_str(), req.msg.c_str()) == 0) {
    result = ACP_RESULT_OK;
  }
  debug_print("result=0x%x\n", result);
  return within_one_frame(reply, result, reply.payload.size());
}

// ---- backup tasks ------------------------------------------------------------------

int FillBackupInfoPacket(std::span<uint8_t> record, uint32_t task) {
  const std::string file = task_file(task);
  auto key = [&](const char* k) { return setting(file.c_str(), k, 4096); };
  const auto name = key("name"), start_time = key("start_time"), status = key("status"), type = key("type"),
             overwrite = key("overwrite"), week = key("week");
  if (!name || !start_time || !status || !type || !overwrite || !week) return -1;
  kestrun::ByteWriter out(record.data(), record.size());
  out.seek(AcpBackupInfo::kNameAt);
  out.text(*name, AcpBackupInfo::kNameLen);
  out.text(*start_time, AcpBackupInfo::kStartTimeLen);
  out.seek(AcpBackupInfo::kStatusAt);
  out.le32(bit_of(backup_status_tbl, *status, AcpBackupInfo::kUnknown));
  out.le32(bit_of(backup_type_tbl, *type, AcpBackupInfo::kUnknown));
  uint32_t workmode = bit_of(backup_overwrite_tbl, *overwrite, AcpBackupInfo::kUnknownOverwrite);
  for (const BitRow& row : backup_workmode_tbl) {
    const auto v = key(row.text);
    if (v && v->compare(0, 2, "on") == 0) workmode |= row.bit;
  }
  uint32_t week_bits = bit_of(backup_week_tbl, *week, AcpBackupInfo::kUnknown);
  if (const auto g = key("keep_generation")) record[AcpBackupInfo::kKeepGenerationAt] = low_byte(*g);
  if (const auto m = key("month")) record[AcpBackupInfo::kMonthAt] = low_byte(*m);
  if (const auto wt = key("week_type")) week_bits |= uint32_t{low_byte(*wt)} << 8;
  kestrun::store_le32(record.data() + AcpBackupInfo::kWeekAt, week_bits);
  kestrun::store_le32(record.data() + AcpBackupInfo::kWorkmodeAt, workmode);
  return out.ok() ? 0 : -1;
}

uint32_t AcpGetBackupInfo(ReplyBuffer& reply) {
  const auto p = AcpPayload();
  reply.payload.clear();
  if (p.size() < 4) return ACP_RESULT_REFUSED;
  const uint32_t task = kestrun::load_le32(p.data());
  debug_print("%s : requested backup_task = %lu\n", "ACP_GetBackupInfo_Reply", static_cast<unsigned long>(task));
  const auto folder = setting(task_file(task).c_str(), "folder", AcpBackupInfo::kMaxFolder + 1);
  const size_t length = folder ? folder->size() + AcpBackupInfo::kFolderExtra : AcpBackupInfo::kNoFolderSize;
  reply.payload.assign(length, 0);
  kestrun::store_le16(reply.payload.data() + AcpBackupInfo::kLengthAt, static_cast<uint16_t>(length));
  if (folder) std::memcpy(reply.payload.data() + AcpBackupInfo::kFolderAt, folder->data(), folder->size());
  if (FillBackupInfoPacket(reply.payload, task) != 0) {
    reply.payload.clear();
    return ACP_RESULT_REFUSED;
  }
  return within_one_frame(reply, ACP_RESULT_OK, length);
}

// ---- iSCSI target sessions -------------------------------------------------------------

std::string GetIscsiSessionInfo(std::string_view target) {
  const char* fn = "GetIscsiSessionInfo";
  SessionText text;
  auto stop = [&](int place) {
    debug_print(" >[%s][%d] session [%s]\n", fn, place, text.str().c_str());
    return text.str();
  };
  const auto service = setting(kIscsiInfoFile, "iscsi_service", 8);
  if (!service) return stop(1);
  if (service->compare(0, 3, "off") == 0) text.set("no session");
  bool opened = false;
  const std::vector<std::string> sessions = raw_lines(kIetSession, &opened);
  if (!opened) return stop(2);
  if (target.empty()) {
    const bool any = std::any_of(sessions.begin(), sessions.end(),
                                 [](const std::string& l) { return l.find("\t\tcid:") != std::string::npos; });
    text.set(any ? "session exist" : "no session");
    return stop(3);
  }
  size_t at = 0;
  while (at < sessions.size() && !names_target(sessions[at], "name:", target)) ++at;
  if (at == sessions.size()) return stop(4);
  text.set(sessions[at]);
  if (at + 1 < sessions.size() && sessions[at + 1].find("\tsid:") != std::string::npos) {
    text.add("\n" + sessions[at + 1]);
    if (at + 2 < sessions.size() && sessions[at + 2].find("\t\tcid:") != std::string::npos)
      text.add("\n" + sessions[at + 2]);
  }
  const std::vector<std::string> conf = raw_lines(kIetdConf, &opened);
  if (!opened) return stop(5);
  bool in_target = false, need_auth = false;
  for (const std::string& line : conf) {
    if (line.find("Target  ") != std::string::npos) {
      in_target = names_target(line, "Target  ", target);
      continue;
    }
    if (in_target && line.find("IncomingUser ") != std::string::npos) need_auth = true;
  }
  if (need_auth) text.add("\nneed authentication");
  return stop(6);
}

uint32_t AcpIscsiTarget(ReplyBuffer& reply) {
  if (!iscsi_working_mode()) {
    reply.send = false;
    return ACP_RESULT_OK;
  }
  const auto p = AcpPayload();
  const char* name = reinterpret_cast<const char*>(p.data());
  const std::string target = p.empty() ? std::string() : std::string(name, strnlen(name, p.size()));
  const std::string text = GetIscsiSessionInfo(target);
  reply.payload.assign(kIscsiReplySize, 0);
  std::memcpy(reply.payload.data(), text.data(), std::min(text.size(), kIscsiReplySize - 1));
  return ACP_RESULT_OK;
}

}  // namespace lanagent
