// Start-up of the power daemon and its client form.
#include "sleepwarden.h"

#include <getopt.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/cli.h"
#include "kestrun/base/daemon.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "standby.h"
#include "swlog.h"

namespace sleepwarden {
namespace {

void usage(const std::string& prog) {
  std::printf("usage: %s [-abdfsuv] [-i initrd] [-l listfile] [-p port|service] [-r [fstype,]rootfs] [-t timeout]\n",
              prog.c_str());
  std::printf("usage: %s -c host command ... [timeout]\n", prog.c_str());
  std::printf("usage: %s -V\n", prog.c_str());
}

// Into the background: the parent returns to its caller's shell at once; the
// child leads a session of its own on the root folder, its standard streams on
// the null device.
bool daemonize() {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) _exit(0);
  if (setsid() < 0 || chdir("/") != 0) return false;
  return kestrun::reopen_std_on_devnull();
}

[[noreturn]] void usage_exit(const std::string& prog, int code) {
  usage(prog);
  std::fflush(stdout);
  std::exit(code);
}

uint16_t default_port() {
  const servent* se = getservbyname("discard", "udp");
  return se != nullptr ? static_cast<uint16_t>(se->s_port) : htons(9);
}

// -p: a decimal number up to 65535, or a UDP service name; false for neither.
bool parse_port(const char* text, uint16_t* port) {
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    if (v > 65535) return false;
    *port = htons(static_cast<uint16_t>(v));
    return true;
  }
  const servent* se = getservbyname(text, "udp");
  if (se == nullptr) return false;
  *port = static_cast<uint16_t>(se->s_port);
  return true;
}

std::string stdout_target() {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(getpid()) + "/fd/1";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

// A second daemon leaves the first one's socket and pid file alone and ends.
bool already_running(const std::string& path) {
  const kestrun::PidFileProbe probe = kestrun::pidfile_probe(path);
  if (!probe.alive || probe.pid == getpid()) return false;
  log_line(LOG_ERR, "already running?: %s", std::strerror(EEXIST));
  return true;
}

bool take_pidfile(const std::string& path) {
  if (already_running(path)) return false;
  if (!kestrun::pidfile_write(path, getpid())) log_line(LOG_ERR, "pidfile failed?: %s", std::strerror(errno));
  return true;
}

void pick_up_resume_note(State& st) {
  FILE* fp = std::fopen(kestrun::sys_path(kResumeNote).c_str(), "re");
  if (fp == nullptr) return;
  char line[kMaxNote + 2] = {};
  const bool got = std::fgets(line, sizeof line, fp) != nullptr;
  std::fclose(fp);
  if (!got) return;
  line[std::strcspn(line, "\r\n")] = '\0';
  st.note = line;
  log_line(LOG_NOTICE, "%s", line);
  log_line(LOG_NOTICE, "Resumeing");
  RealOps ops;
  if (ops.umount("/etc/sleepwarden/") != 0) log_line(LOG_ERR, "resume failed: %s", std::strerror(errno));
}

}  // namespace

std::string pidfile_path(const std::string& progname) { return kestrun::sys_path("/var/run/" + progname + ".pid"); }

int main(int argc, char** argv) {
  State st;
  const char* slash = std::strrchr(argv[0], '/');
  st.progname = slash != nullptr ? slash + 1 : argv[0];
  Flags& fl = st.flags;
  fl.ports = {default_port()};
  bool port_given = false;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "Vabcdfi:l:mp:r:st:uvw")) != -1) {
    switch (c) {
      case 'V':
        std::printf("%s: %s\n", st.progname.c_str(), kVersion);
        return 0;
      case 'a': usage_exit(st.progname, 1);
      case 'b': fl.b = true; break;
      case 'c': fl.c = true; break;
      case 'd': fl.d = true; break;
      case 'f': fl.f = true; break;
      case 'i': fl.initrd = optarg; break;
      case 'l': fl.listfile = optarg; break;
      case 'm': fl.m = true; break;
      case 'p': {
        uint16_t port = 0;
        if (!parse_port(optarg, &port)) usage_exit(st.progname, 1);
        if (!port_given) fl.ports.clear();
        port_given = true;
        if (fl.ports.size() < kMaxPorts) fl.ports.push_back(port);
        break;
      }
      case 'r': fl.rootfs = optarg; break;
      case 's': fl.s = true; break;
      case 't': {
        int64_t seconds = 0;
        if (!kestrun::parse_decimal(optarg, 0, UINT32_MAX, &seconds)) {
          kestrun::complain_bad_value(st.progname.c_str(), "timeout", optarg, "a number of seconds");
          return 1;
        }
        fl.timeout = static_cast<uint32_t>(seconds);
        break;
      }
      case 'u': fl.u = true; break;
      case 'v': fl.v = true; break;
      case 'w': fl.w = true; break;
      default: usage_exit(st.progname, 0);
    }
  }
  st.stdout_path = stdout_target();
  std::vector<std::string> args(argv + optind, argv + argc);
  if (fl.c == args.empty()) usage_exit(st.progname, 1);
  if (geteuid() != 0) {
    std::fprintf(stderr, "%s: You should run as root\n", st.progname.c_str());
    return 1;
  }
  if (fl.c) {
    const int rc = client_main(st, args);
    if (rc == -2) usage_exit(st.progname, 1);
    return rc;
  }

  if (!fl.s && !fl.b) fl.b = true;
  if (fl.listfile.empty()) fl.d = true;
  if (fl.rootfs.empty()) fl.rootfs = fl.s ? "xfs,/dev/sda2" : "/dev/ram0";
  log_configure(fl.v, false);

  kestrun::SignalPipe signals;
  if (!signals.open(fl.f ? std::initializer_list<int>{SIGINT, SIGTERM, SIGUSR1}
                         : std::initializer_list<int>{SIGINT, SIGTERM, SIGUSR1, SIGHUP})) {
    log_line(LOG_CRIT, "signal pipe failed: %s", std::strerror(errno));
  }
  st.signals = &signals;
  PcList list(fl.d);

  // Before going to the background, so that a refusal reaches the caller: a
  // second daemon is told so by the pid file, and whatever else stands at the
  // control socket's path (a directory or file any local user can plant in
  // /tmp, a socket someone else holds) stops the start.
  const std::string pidfile = pidfile_path(st.progname);
  if (!fl.s && already_running(pidfile)) return 1;
  if (!fl.u) refuse_unless_control_path_free();

  if (fl.f) {
    log_line(LOG_NOTICE, "working foreground mode");
  } else {
    if (!daemonize()) {
      std::fprintf(stderr, "daemon failed\n");
      return 1;
    }
    kestrun::log_open(st.progname.c_str());
    log_configure(fl.v, true);
    log_line(LOG_NOTICE, "working daemon mode");
  }

  if (fl.s) {
    log_line(LOG_NOTICE, "  with standby mode");
  } else {
    if (!take_pidfile(pidfile)) return 1;
    pick_up_resume_note(st);
  }

  if (fl.u) st.standby_requested = true;
  else listen(st, list);

  if (!fl.s && unlink(pidfile.c_str()) != 0) log_line(LOG_ERR, "unlink pidfile failed: %s", std::strerror(errno));
  if (!fl.f) closelog();
  if (!st.standby_requested) return 0;

  RealOps ops;
  if (fl.s) {
    run_resume(ops, fl.rootfs, st.note);
  } else {
    StandbyConfig cfg{fl.f, fl.u, fl.initrd, fl.listfile, fl.rootfs};
    run_standby(ops, cfg);
  }
  return 0;
}

}  // namespace sleepwarden
