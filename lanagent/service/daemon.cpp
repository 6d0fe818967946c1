#include "service/daemon.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrun/base/cli.h"
#include "kestrun/base/daemon.h"
#include "kestrun/base/fatal.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "kestrun/base/signals.h"
#include "protocol/netif.h"
#include "protocol/transport.h"
#include "service/dispatch.h"
#include "service/firmup.h"
#include "service/jobs.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::log_msg;

namespace {

constexpr unsigned kVersionWord = 0x0230;  // reads 2.48
constexpr size_t kMaxIfNameOption = 31;

kestrun::SignalPipe g_signals;
bool g_signals_ok = false;

const char* const kUsage[] = {"Usage: ", " -i <device name> ", " -d : running at debug mode ",
                              " -f : running by foreground ", " -v : show verstion and this usage"};

void usage() {
  for (const char* line : kUsage) std::puts(line);
}

// What the kernel accepts as an interface name; anything else cannot name an
// interface and must not become part of the pid file's path.
bool valid_ifname(const std::string& name) {
  if (name.empty() || name.size() > kMaxIfName || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == ':' || c == ' ' || (c >= '\t' && c <= '\r')) return false;
  return true;
}

void DeletePidfile() {
  const ServiceState& s = service();
  log_msg(LOG_NOTICE, "DeletePidfile()");
  if (s.ifname.empty()) return;
  // Only our own (or a stale) pid file: a foreground daemon must not remove the
  // file of the daemon that serves the interface in the background.
  const std::string path = pidfile_path(s.ifname);
  const pid_t owner = kestrun::pidfile_owner(path);
  if (owner == 0 || owner == getpid()) kestrun::pidfile_remove(path);
}

[[noreturn]] void ap_serv_exit(int sig) {
  KillJobs();
  DeletePidfile();
  CloseApsSockets();
  log_msg(LOG_EMERG, "ap_serv_exit() exit ap_servd. code=%d\n", sig);
  debug_print("ap_serv_exit() exit ap_servd. code=%d\n", sig);
  std::exit(0);
}

void on_termination(int sig) {
  if (service().firmware_updating) {
    std::puts("now F/W updating.");
    std::fflush(stdout);
    return;
  }
  ap_serv_exit(sig);
}

// Every ended child, so that none is left a zombie when several end together.
void reap_children() {
  ServiceState& s = service();
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    if (pid == s.LockChild) s.LockChild = 0;
    receiver_reaped(pid);
    JobReaped(pid);
  }
}

struct Options {
  bool show_version = false;
  bool bad_option = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  ServiceState& s = service();
  optind = 1;
  opterr = 0;  // the refused option is named once below
  int c;
  while ((c = getopt(argc, argv, "fpa:di:v")) != -1) {
    switch (c) {
      case 'i':
        s.ifname = std::string(optarg).substr(0, kMaxIfNameOption);
        log_msg(LOG_INFO, "assigned intreface %s\n", s.ifname.c_str());
        break;
      case 'd': {
        struct stat st {};
        if (stat(kestrun::sys_path("/etc/kestrun.conf").c_str(), &st) == 0) s.run_flags |= kRunDebug;
        break;
      }
      case 'f':
        s.run_flags |= kRunForeground;
        std::puts("no fork");
        break;
      case 'a':
        if (s.debug_file != nullptr) std::fclose(s.debug_file);
        s.debug_file = (optarg[0] != '\0') ? std::fopen(optarg, "we") : nullptr;
        break;
      case 'p':
        s.packet_logging = true;
        break;
      case 'v':
        o.show_version = true;
        return o;
      default:
        if (optopt == 'i' || optopt == 'a') kestrun::complain_missing_value("lanagent_server", optopt);
        else kestrun::complain_unknown_option("lanagent_server", optopt, argv, optind);
        o.bad_option = true;
        return o;
    }
  }
  return o;
}

// The parent writes the pid file before the child may go on, so that a child that
// fails at once removes the file instead of leaving the parent's behind it.
[[noreturn]] void run_in_background() {
  ServiceState& s = service();
  int go[2] = {-1, -1};
  const bool have_pipe = pipe2(go, O_CLOEXEC) == 0;
  const pid_t pid = fork();
  if (pid < 0) {
    log_msg(LOG_NOTICE, "could not create child process\n");
    ServerLoop();
    DeletePidfile();
    std::exit(0);
  }
  if (pid == 0) {
    kestrun::on_illegal_exit_removing({pidfile_path(s.ifname)});
    if (have_pipe) {
      close(go[1]);
      char byte;
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      close(go[0]);
    }
    // Off the starting terminal, unless debug output is to go there.
    if (!(s.run_flags & kRunDebug) || s.debug_file != nullptr) {
      setsid();
      kestrun::reopen_std_on_devnull();
    }
    ServerLoop();
    DeletePidfile();
    std::exit(0);
  }
  if (have_pipe) close(go[0]);
  struct stat st {};
  if (stat(kestrun::sys_path("/var/run").c_str(), &st) != 0 ||
      !kestrun::pidfile_write(pidfile_path(s.ifname), pid, false))
    log_msg(LOG_NOTICE, "could not create pid file\n");
  if (have_pipe) close(go[1]);  // the child goes on
  std::exit(0);
}

}  // namespace

void ServicePollSignals() {
  if (!g_signals_ok) return;
  for (int sig : g_signals.take()) {
    switch (sig) {
      case SIGHUP:
      case SIGTERM:
        on_termination(sig);
        break;
      case SIGCHLD:
      case SIGUSR1:
        // The child release collects what has ended without waiting for a child
        // that still runs; the reaper collects that one when it ends.
        reap_children();
        break;
      case SIGALRM:
        RepeatFormatReply();
        break;
      default:
        break;
    }
  }
}

void ServiceChildSignals() {
  g_signals.release();
  g_signals_ok = false;
  // A crash of the child is its own: the daemon's pid file stays.
  kestrun::on_illegal_exit(nullptr);
}

int ServerLoop() {
  ServiceState& s = service();
  debug_print("listen device name = %s\n", s.ifname.c_str());
  if (CreateApsSocket(s.ifname.c_str()) != 0) return -1;
  AcpContext& ctx = acp_context();
  ctx.packet_log = s.packet_logging;
  ctx.wake_fd = g_signals_ok ? g_signals.fd() : -1;
  ctx.defer_unresolved = true;
  for (;;) {
    if (RecvApsClientCmd(-1) >= 1) DispatchRequest();
    // A signal that comes while a request is handled wakes the next receive.
    else if (ctx.last_status == RecvStatus::kWoken) ServicePollSignals();
    // Jobs that ended (the child signal said so) get their replies.
    FinishJobs();
  }
}

int server_main(int argc, char** argv) {
  // 1. Signals: recorded for the loop; a crash is handled on the spot.
  g_signals_ok = g_signals.open({SIGHUP, SIGTERM, SIGUSR1, SIGCHLD, SIGALRM});
  kestrun::on_illegal_exit(nullptr);  // a crash: logged, non-zero exit
  // 2.
  kestrun::log_open("lanagent_server");
  log_msg(LOG_INFO, "startup daemon\n");
  // 3.
  const Options o = parse_options(argc, argv);
  if (o.show_version) {
    std::printf("lanagent_server version %u.%02u(BUILD:%s %s)\n", kVersionWord >> 8, kVersionWord & 0xff, __DATE__,
                __TIME__);
    return 0;
  }
  if (o.bad_option) {
    usage();
    return -1;
  }
  ServiceState& s = service();
  apply_debug_output();
  // 4.
  debug_print("start at debug mode");
  // 5.
  if (s.ifname.empty()) {
    log_msg(LOG_EMERG, "-i <iface> must be set.\n");
    return -1;
  }
  if (!valid_ifname(s.ifname)) {
    std::printf("iface [%s] test fail.\n", s.ifname.c_str());
    log_msg(LOG_NOTICE, "can not open such device: %s \n", s.ifname.c_str());
    return -1;
  }
  // 6. A pid file blocks the start only while the process it names is alive.
  const std::string pidfile = pidfile_path(s.ifname);
  if (kestrun::pidfile_owner(pidfile) != 0) {
    log_msg(LOG_EMERG, "already runnging server on %s\n", s.ifname.c_str());
    return 0;
  }
  // 7.
  if (!g_signals_ok) {
    std::printf("SIGCLD Fail!: %s\n", std::strerror(errno));
    return -1;
  }
  // 8.
  debug_print("lanagent_server Ver.2.02");
  log_msg(LOG_INFO, "lanagent_server Ver.2.02");
  // 9.
  if (s.run_flags & kRunForeground) {
    std::puts("--- no fork");
    std::fflush(stdout);
    ServerLoop();
    return 0;
  }
  // 10.
  std::fflush(stdout);
  run_in_background();
}

}  // namespace lanagent
