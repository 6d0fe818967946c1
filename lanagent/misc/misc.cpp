#include "misc/misc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "misc/ifinfo.h"

namespace lanagent {

namespace {

constexpr char kHostnameTool[] = "/bin/hostname";
constexpr char kNetworkingScript[] = "/etc/init.d/networking.sh";
constexpr char kSmbScript[] = "/etc/init.d/smb.sh";
constexpr char kAtalkScript[] = "/etc/init.d/atalk.sh";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line of a text and its line end ("\r\n", "\n" or none).
struct Line {
  std::string_view body;
  std::string_view end;
};

template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view whole = text.substr(pos, next - pos);
    size_t body_len = whole.size();
    if (body_len > 0 && whole[body_len - 1] == '\n') --body_len;
    if (body_len > 0 && whole[body_len - 1] == '\r' && body_len < whole.size()) --body_len;
    fn(Line{whole.substr(0, body_len), whole.substr(body_len)});
    pos = next;
  }
}

// A value for a key=value file may not start a new line or end early.
bool settings_value_ok(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == v.npos; }

// The key writer's failure to write: logged at debug level, with the place the
// message has always named.
int write_failed(int err) {
  kestrun::log_msg(LOG_DEBUG, "%s %d %s\n", "misc", 494, std::strerror(err));
  return sys_error(err);
}

int run_script(const char* script, bool from_server) {
  kestrun::RunSpec spec;
  spec.argv = {script, "restart"};
  if (from_server) spec.env = {"FROM_SERVER=1"};
  std::fflush(stdout);
  return kestrun::run_tool(spec);
}

bool readable(const char* abs) {
  int fd = open(kestrun::sys_path(abs).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void copy_cut(char* dst, int size, std::string_view text) {
  if (dst == nullptr || size < 1) return;
  const size_t len = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(dst, text.data(), len);
  dst[len] = '\0';
}

}  // namespace

bool host_name_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostName || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {
bool group_bytes_ok(std::string_view name) {
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '"') return false;
  }
  return true;
}
}  // namespace

bool group_name_ok(std::string_view name) {
  return !name.empty() && name.size() <= kMaxGroupName && group_bytes_ok(name);
}

std::string misc_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"') out += "\\\\\\";
    out += c;
  }
  return out;
}

bool misc_rewrite(std::string_view text, std::string_view key, std::string_view escaped, std::string* out) {
  out->clear();
  out->reserve(text.size() + escaped.size());
  bool found = false;
  for_each_line(text, [&](const Line& line) {
    std::string_view b = line.body;
    size_t start = 0;
    while (start < b.size() && is_blank(b[start])) ++start;
    const size_t eq = b.find('=', start);
    if (eq != std::string_view::npos) {
      size_t key_end = eq;
      while (key_end > start && is_blank(b[key_end - 1])) --key_end;
      if (b.substr(start, key_end - start) == key) {
        size_t value_start = eq + 1;
        while (value_start < b.size() && is_blank(b[value_start])) ++value_start;
        out->append(b.substr(0, value_start)).append(escaped).append(line.end);
        found = true;
        return;
      }
    }
    out->append(b).append(line.end);
  });
  return found;
}

std::string hosts_rewrite(std::string_view text, std::string_view old_name, std::string_view address,
                          std::string_view new_name) {
  std::string out;
  for_each_line(text, [&](const Line& line) {
    bool holds_old = false;
    std::string_view b = line.body;
    size_t pos = 0;
    while (!old_name.empty() && pos < b.size()) {
      const size_t start = b.find_first_not_of(" \t\r", pos);
      if (start == std::string_view::npos) break;
      const size_t end = std::min(b.find_first_of(" \t\r", start), b.size());
      if (b.substr(start, end - start) == old_name) holds_old = true;
      pos = end;
    }
    if (holds_old) return;
    out.append(b).append(line.end);
  });
  if (!out.empty() && out.back() != '\n') out += '\n';
  out.append(address).append(" ").append(new_name).append("\n");
  return out;
}

int WriteMiscKey(const char* file, const char* key, const char* value) {
  if (file == nullptr || key == nullptr || value == nullptr) return sys_error(EINVAL);
  const std::string_view k(key);
  if (k.empty() || k.find_first_of("= \t\r\n") != k.npos || !settings_value_ok(value)) return sys_error(EINVAL);
  const std::string path = kestrun::sys_path(file);
  const std::string escaped = misc_escape(value);

  std::string text;
  if (!kestrun::read_file(path, &text)) {
    if (errno != ENOENT) return write_failed(errno);
    const bool bare = k == "INITIALIZE";
    const std::string line = std::string(k) + "=" + (bare ? escaped : "\"" + escaped + "\"") + "\n";
    const int r = kestrun::replace_file(path, line);
    return r == 0 ? 0 : write_failed(-r);
  }
  std::string out;
  if (!misc_rewrite(text, k, escaped, &out)) return 0;
  const int r = kestrun::replace_file(path, out);
  return r == 0 ? 0 : write_failed(-r);
}

int GetHostName(char* buf, int size) {
  std::string out;
  kestrun::RunSpec spec;
  spec.argv = {kHostnameTool};
  spec.output = &out;
  const int status = kestrun::run_tool(spec);
  if (status == -1 || kestrun::exit_code(status) == 127) return -1;
  std::string_view first(out);
  first = first.substr(0, std::min<size_t>(first.find('\n'), 126));
  copy_cut(buf, size, first);
  return 0;
}

int libhq_SetApHostName(const char* name, int restart, const char* ifname) {
  if (name == nullptr || !host_name_ok(name)) return kErrHostName;
  char old[128] = {};
  if (GetHostName(old, sizeof old) != 0) old[0] = '\0';  // unknown: every /etc/hosts line stays
  if (std::strcmp(old, name) == 0) return 0;

  kestrun::RunSpec set;
  set.argv = {kHostnameTool, name};
  std::fflush(stdout);
  if (kestrun::exit_code(kestrun::run_tool(set)) != 0) return sys_error(EIO);

  IfInfo info{};
  copy_cut(info.name, sizeof info.name, ifname != nullptr ? ifname : "");
  libhq_GetIfInfo(&info, 0);
  char address[INET_ADDRSTRLEN] = "0.0.0.0";
  in_addr a{};
  a.s_addr = info.ip;
  inet_ntop(AF_INET, &a, address, sizeof address);

  // The host name is already changed; a failure here leaves /etc/hosts behind
  // until the next change.
  const std::string hosts = kestrun::sys_path(kHostsFile);
  std::string text;
  if (!kestrun::read_file(hosts, &text)) return sys_error(errno);
  if (const int r = kestrun::replace_file(hosts, hosts_rewrite(text, old, address, name), 0644); r != 0)
    return sys_error(-r);

  if (restart != 0) {
    RestartNetworking();
    RestartSmb();
    RestartAtalk();
  }
  return 0;
}

int GetGroupName(char* buf, int size) {
  char wg[48] = {};
  if (get_StringbyKey(kestrun::sys_path(kInfoFile).c_str(), "wg", wg, sizeof wg) == nullptr) return kErrNoGroup;
  char remote[256] = {};
  copy_cut(buf, size, local2remote_UTF8(remote, sizeof remote, wg) != nullptr ? remote : "UNKNOWN");
  return 0;
}

int libhq_SetGroupName(const char* name, int restart) {
  if (name == nullptr || !group_name_ok(name)) return kErrGroupName;
  char local[48] = {};
  // A name that cannot be converted, or converts into something unsafe, is refused
  // like an unsafe one.
  if (remote2local_UTF8(local, sizeof local, name) == nullptr || local[0] == '\0' || !group_bytes_ok(local))
    return kErrGroupName;
  if (const int r = WriteMiscKey(kSmbConf, "workgroup", local); r != 0) return r;
  if (const int r = WriteMiscKey(kInfoFile, "wg", local); r != 0) return r;
  if (restart != 0) RestartSmb();
  return 0;
}

int IsInitialized() {
  char v[64] = {};
  if (get_StringbyKey(kestrun::sys_path(kServdLog).c_str(), "INITIALIZE", v, sizeof v) == nullptr) return 0;
  return static_cast<int>(std::strtol(v, nullptr, 10));
}

int libhq_SetInitializedFlag() {
  kestrun::log_msg(LOG_INFO, ">%s\n", "libhq_SetInitializedFlag");
  return WriteMiscKey(kServdLog, "INITIALIZE", "1");
}

int IsStandbyMode() { return readable(kStandbyMarker) ? 1 : 0; }
int IsEmergencyMode() { return readable(kEmergencyMarker) ? 1 : 0; }

int RestartNetworking() { return run_script(kNetworkingScript, true); }
int RestartSmb() { return run_script(kSmbScript, false); }
int RestartAtalk() { return run_script(kAtalkScript, false); }

}  // namespace lanagent
