// The iSCSI command helper: sessions and volumes of the iSCSI target, from the
// target daemon's session file and the volume settings files iscsi_disks<n>.
//
// The session file has a line per target, under it a line per session and under
// that a line per connection:
//
//   tid:1 name:iqn.2026-01.example.kestrun:nas-02A1B2C3D4E5:vol1
//           sid:562950490456576 initiator:iqn.1993-08.org.example:01:5eed
//                   cid:0 ip:192.168.77.10 state:active hd:none dd:none
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace {

constexpr char kSessionFile[] = "/proc/net/iet/session";
constexpr int kMaxTid = 32;
constexpr int kVolumeConfigs = 32;
constexpr size_t kMaxTargetName = 127;

struct Session {
  std::string sid;
  std::string initiator;
  std::vector<std::string> addresses;  // one per connection
};

struct Target {
  int tid = -1;
  std::string name;    // naming authority:host:volume ("" when too long)
  std::string volume;  // the volume part
  std::vector<Session> sessions;
};

// The leading decimal number of the text; false when it does not begin with a
// digit or does not fit an int.
bool leading_int(std::string_view text, int* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  long long v = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if ((v = v * 10 + (text[i] - '0')) > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// The line's blank-separated fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while ((pos = line.find_first_not_of(" \t\r\n", pos)) != std::string_view::npos) {
    size_t end = line.find_first_of(" \t\r\n", pos);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The text after `prefix` of the first field that begins with it.
bool field_value(const std::vector<std::string_view>& fields, std::string_view prefix, std::string_view* value) {
  for (std::string_view f : fields)
    if (f.substr(0, prefix.size()) == prefix) {
      *value = f.substr(prefix.size());
      return true;
    }
  return false;
}

// The first three ':'-separated parts of the name; the third is the volume.
void parse_target_name(std::string_view text, Target* t) {
  std::string name;
  for (int i = 0; i < 3; ++i) {
    const size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (i > 0) name += ':';
    name.append(part);
    if (i == 2) t->volume = std::string(part);
    if (colon == std::string_view::npos) break;
    text = text.substr(colon + 1);
  }
  if (name.size() <= kMaxTargetName) t->name = std::move(name);
}

// The targets of the session file; none when it is missing.
std::vector<Target> read_sessions() {
  std::vector<Target> targets;
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path(kSessionFile), &text)) return targets;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string_view> fields = fields_of(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (fields.empty()) continue;
    std::string_view v;
    if (fields[0].substr(0, 4) == "tid:") {
      Target t;
      if (!leading_int(fields[0].substr(4), &t.tid)) t.tid = -1;
      if (field_value(fields, "name:", &v)) parse_target_name(v, &t);
      targets.push_back(std::move(t));
    } else if (fields[0].substr(0, 4) == "sid:" && !targets.empty()) {
      Session s;
      s.sid = std::string(fields[0].substr(4));
      if (field_value(fields, "initiator:", &v)) s.initiator = std::string(v);
      targets.back().sessions.push_back(std::move(s));
    } else if (fields[0].substr(0, 4) == "cid:" && !targets.empty() && !targets.back().sessions.empty()) {
      if (!field_value(fields, "ip:", &v)) v = {};
      targets.back().sessions.back().addresses.emplace_back(v);
    }
  }
  return targets;
}

// The target serving volume configuration n (iscsi_disks<n>), or null.
const Target* target_of_config(const std::vector<Target>& targets, int n, std::string* device) {
  const std::string path = kestrun::sys_path("/etc/tavik/iscsi_disks" + std::to_string(n));
  char value[512] = {};
  if (device != nullptr) {
    device->clear();
    if (get_StringbyKey(path.c_str(), "iscsi_device0_path_lun0", value, sizeof value) != nullptr) *device = value;
  }
  if (get_StringbyKey(path.c_str(), "iscsi_device0_target", value, sizeof value) == nullptr) return nullptr;
  for (const Target& t : targets)
    if (t.volume == value) return &t;
  return nullptr;
}

int print_result(int n) {
  if (from_cmdline == 1) std::printf("%d\n", n);
  return n;
}

int session_info(const char*) {
  for (const Target& t : read_sessions()) {
    const std::string tid = std::to_string(t.tid);
    if (t.sessions.empty()) std::printf("%s<>%s<>%s<><>\n", tid.c_str(), t.name.c_str(), "");
    for (const Session& s : t.sessions)
      for (const std::string& ip : s.addresses)
        std::printf("%s<>%s<>%s<>%s<>%s\n", tid.c_str(), t.name.c_str(), s.sid.c_str(), s.initiator.c_str(),
                    ip.c_str());
  }
  return 0;
}

int volume_info(const char*) {
  const std::vector<Target> targets = read_sessions();
  for (int n = 1; n <= kVolumeConfigs; ++n) {
    std::string device;
    const Target* t = target_of_config(targets, n, &device);
    std::printf("%d<>%s<>%s<>%s<>\n", n, device.c_str(), t != nullptr ? std::to_string(t->tid).c_str() : "",
                t != nullptr ? t->name.c_str() : "");
  }
  return 0;
}

int is_connected(const char*) {
  int count = 0;
  for (const Target& t : read_sessions())
    for (const Session& s : t.sessions)
      if (!s.addresses.empty()) ++count;
  return print_result(count);
}

int new_tid(const char*) {
  bool used[kMaxTid + 1] = {};
  for (const Target& t : read_sessions())
    if (t.tid >= 1 && t.tid <= kMaxTid) used[t.tid] = true;
  for (int tid = 1; tid <= kMaxTid; ++tid)
    if (!used[tid]) return print_result(tid);
  return print_result(-1);
}

int tid_of_config(const char* operand) {
  int n = 0;
  if (operand == nullptr || !leading_int(operand, &n) || n > kVolumeConfigs) return print_result(-1);
  const std::vector<Target> targets = read_sessions();
  const Target* t = target_of_config(targets, n, nullptr);
  return print_result(t != nullptr ? t->tid : -1);
}

void usage() {
  static const char* const kLines[] = {
      "",
      "iSCSI helper subcommands",
      "",
      "  session_info   : Show session info by <> separated format",
      "                   tid<>target name<>sid<>initiator name<>initiator IP<>;\n",
      "  volume_info    : Show target info written in iscsi_disks[n]",
      "                   config No.<>device name<>tid<>target name<>;\n",
      "  IsConnected    : Easy information for how many clients are connecting this server\n",
      "  GetTIDfromTCID : Show target tid specified by TargetConfiguretionID.\n",
      "  GetNewTID      : Show tid, which number is youngest value of disactive tid.\n",
  };
  for (const char* line : kLines) std::printf("%s\n", line);
}

struct SubCommand {
  const char* name;
  int (*run)(const char* operand);
};

const SubCommand kSubCommands[] = {
    {"session_info", session_info},
    {"volume_info", volume_info},
    {"IsConnected", is_connected},
    {"GetNewTID", new_tid},
    {"GetTIDfromTCID", tid_of_config},
};

}  // namespace

extern "C" {

int LibKestrunBin_iSCSIHelper(int argc, char** argv) {
  if (argc >= 2 && argv != nullptr && argv[1] != nullptr)
    for (const SubCommand& c : kSubCommands)
      if (std::strcmp(argv[1], c.name) == 0) return c.run(argc >= 3 ? argv[2] : nullptr);
  if (from_cmdline == 1) usage();
  return -1;
}

}  // extern "C"
