// The client form: marks a PC active, dynamic or inactive through the control
// socket, or asks the daemon for a list dump.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "sleepwarden.h"

namespace sleepwarden {
namespace {

struct Command {
  const char* name;
  uint32_t bit;
};
constexpr Command kCommands[] = {
    {"active", FLAG_ACTIVE},       {"act", FLAG_ACTIVE},       {"dynamic", FLAG_DYNAMIC}, {"dyn", FLAG_DYNAMIC},
    {"disactive", FLAG_DISACTIVE}, {"disact", FLAG_DISACTIVE}, {"list", FLAG_LIST},
};

const Command* find_command(const std::string& word) {
  for (const auto& c : kCommands)
    if (word == c.name) return &c;
  return nullptr;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The command name of a live process, from the kernel's process table.
std::string command_name(pid_t pid) {
  std::string comm;
  if (!kestrun::read_file("/proc/" + std::to_string(pid) + "/comm", &comm)) return "";
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// SIGUSR1 ends most programs: it goes only to a live process that is this program.
void signal_daemon(const std::string& progname) {
  const kestrun::PidFileProbe probe = kestrun::pidfile_probe(pidfile_path(progname));
  if (probe.pid <= 0 || !probe.alive) return;
  if (command_name(probe.pid) != progname.substr(0, 15)) return;
  kill(probe.pid, SIGUSR1);
}

int send_entry(const std::string& host, uint32_t timeout, uint32_t flags) {
  PcEntry e;
  std::string why;
  if (!resolve_entry(host, &e, &why)) {
    std::fprintf(stderr, "unknown host %s: %s\n", host.c_str(), why.c_str());
    return 1;
  }
  e.timeout = timeout;
  e.flags = flags;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket failed");
    return 1;
  }
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", kestrun::sys_path(kControlSocket).c_str());
  const auto rec = encode_entry(e);
  if (sendto(fd, rec.data(), rec.size(), 0, reinterpret_cast<sockaddr*>(&sun), sizeof sun) !=
      static_cast<ssize_t>(rec.size())) {
    std::perror("sendto failed");
    close(fd);
    return 1;
  }
  close(fd);
  return 0;
}

}  // namespace

int client_main(const State& st, const std::vector<std::string>& args) {
  const std::string& host = args[0];
  uint32_t bits = 0;
  uint32_t timeout = 0;
  if (args.size() == 1 && args[0] == "list") bits = FLAG_LIST;
  for (size_t i = 1; i < args.size(); ++i) {
    if (const Command* c = find_command(args[i])) {
      bits |= c->bit;
      continue;
    }
    if (i + 1 == args.size()) {
      if (!all_digits(args[i])) return -2;  // a usage error
      const unsigned long long t = std::strtoull(args[i].c_str(), nullptr, 10);
      timeout = t > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(t);
      continue;
    }
    std::fprintf(stderr, "unknown command: %s\n", args[i].c_str());
    std::fprintf(stderr, "command are:\n");
    for (size_t k = 0; k < std::size(kCommands); ++k) std::fprintf(stderr, k == 0 ? "  %s" : ", %s", kCommands[k].name);
    std::fprintf(stderr, "\n");
    return 1;
  }
  if (bits >= 1 && bits <= 3) return send_entry(host, timeout, bits);
  if (bits == FLAG_DISACTIVE) return send_entry(host, 10, FLAG_DISACTIVE);
  if (bits == FLAG_LIST) signal_daemon(st.progname);
  return 0;
}

}  // namespace sleepwarden
