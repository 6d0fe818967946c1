// The system logger's rules (/etc/syslog.conf): local log files, forwarding to
// a remote log host, and the debug logs of an optional anti-virus product.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "system_services.h"
#include "utils.h"

namespace confsmith {
namespace {

constexpr char kSyslogConf[] = "/etc/syslog.conf";
constexpr char kSplxSettings[] = "/etc/tavik/splx";
constexpr char kSplxScript[] = "/etc/init.d/splx";
constexpr char kSplxStartMarker[] = "/var/lock/subsys/splx_init_start";
constexpr char kSplxQuery[] = "/usr/local/sbin/confsmith_splx";

// A log host the logger reads as one: a host name or an address. Anything else
// could end the action and start a template name or a second action.
bool is_log_host(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && std::strchr(".-:", c) == nullptr) return false;
  }
  return true;
}

// The first line (up to `max` bytes) a tool prints; false when it cannot be run.
bool first_line(const std::vector<std::string>& argv, size_t max, std::string* line) {
  const std::string tool = kestrun::sys_path(argv[0]);
  std::string out;
  kestrun::RunSpec spec;
  spec.argv = argv;
  spec.output = &out;
  spec.discard_stderr = true;
  if (access(tool.c_str(), X_OK) != 0 || kestrun::run_tool(spec) == -1) {
    std::string cmd;
    for (const std::string& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    std::fprintf(stderr, "Warn! pipe exec failed. %s\n", cmd.c_str());
    return false;
  }
  *line = out.substr(0, std::min(out.find('\n'), max));
  return true;
}

// A level as the product prints it: a line that does not begin with a digit is 0.
int level_of(const std::string& line) {
  return !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) ? std::atoi(line.c_str()) : 0;
}

// Whether the product's service reports itself running: more than one line of
// its status output holds "running". The output is read through a pipe.
bool splx_running() {
  kestrun::RunSpec spec;
  spec.argv = {kSplxScript, "status"};
  const kestrun::Spawned child = kestrun::spawn_reader(spec);
  int count = 0;
  if (child.pid < 0) {
    std::fprintf(stderr, "Warn! pipe exec failed. %s status\n", kSplxScript);
  } else {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(child.out_fd, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    close(child.out_fd);
    kestrun::wait_child(child.pid);
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      if (std::string_view(out).substr(pos, end - pos).find("running") != std::string_view::npos) ++count;
      pos = end + 1;
    }
  }
  std::printf("%s:run %d\n", "is_splx_running", count);
  return count > 1;
}

bool splx_init_started() {
  const int fd = open(kestrun::sys_path(kSplxStartMarker).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  std::printf("%s: %d", "is_splx_init_start", fd >= 0 ? 1 : 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void antivirus_logs(Model& model, std::string* out) {
  char av[32] = {};
  if (LibKestrunBin_GetConfValInStringByKey(av, sizeof av, "SUPPORT_AV") != 0) return;
  const KeyFile& settings = model.settings().file(kSplxSettings);
  auto it = settings.values.find("splx");
  if (it == settings.values.end() || it->second.substr(0, 7).rfind("on", 0) != 0) return;
  if (!splx_running() && !splx_init_started()) return;
  if (std::strcmp(av, "splx") != 0) return;

  std::string line;
  if (!first_line({kSplxQuery, "-a", "UserDebugLevel"}, 127, &line)) return;
  const int user_level = level_of(line);
  if (!first_line({kSplxQuery, "-a", "KernelDebugLevel"}, 127, &line)) return;
  const int kernel_level = level_of(line);
  if (user_level <= 0 && kernel_level <= 0) return;
  std::string dir;
  if (!first_line({kSplxQuery, "-a", "VarPath"}, 1023, &dir)) return;
  appendf(out, "local3.*\t%s/splx_user_debug_log\n", dir.c_str());
  if (!first_line({kSplxQuery, "-a", "KernelDebugLevel"}, 127, &line)) return;
  if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && std::atoi(line.c_str()) != 0)
    appendf(out, "kern.*\t\t%s/splx_kernel_debug_log\n", dir.c_str());
}

}  // namespace

int generate_syslog(Model& model) {
  const InfoSettings& info = model.info();
  const bool iscsi = model.feature_onoff("SUPPORT_ISCSI") == 1;
  std::string out =
      "*.info;cron.none;user.none;local6.none\t/var/log/messages\n"
      "cron.*\t-/var/log/cron\n"
      "*.emerg\t*\n"
      "local0.*\t/var/log/homarra.log\n";
  if (model.feature_onoff("SUPPORT_REPLICATION") == 1) out += "local4.*\t-/var/log/replication.log\n";
  if (iscsi) out += "local5.*\t-/var/log/ietd.log\n";
  out += "local6.=info\t-/var/log/file.smb\n";
  out += "local7.*\t-/var/log/backup.log\n";

  if (info.syslog_forward) {
    const char* host = info.syslog_target.c_str();
    if (!is_log_host(info.syslog_target)) {
      kestrun::log_msg(LOG_WARNING, "log forwarding left out of %s: target [%s] is not a host name or address",
                       kSyslogConf, printable(info.syslog_target).c_str());
    } else {
      if (info.forward_system) appendf(&out, "local0.*\t@%s\n", host);
      if (info.forward_file_smb) appendf(&out, "local6.=info\t@%s\n", host);
      if (iscsi && info.forward_file_iscsi) appendf(&out, "local5.*\t@%s\n", host);
    }
  }
  antivirus_logs(model, &out);
  std::fflush(stdout);
  return install_file(kSyslogConf, out, kKeepMode, "cannnot open");
}

}  // namespace confsmith
