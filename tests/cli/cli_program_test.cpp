// Every program run the way a new user runs it: --help, -h, no argument, an
// unknown option and a malformed value, each checked against what the program
// must do; a refused command line changes nothing in the appliance's tree and
// leaves no process behind. Then the daemons, started from a terminal: once
// they are up, nothing they do reaches that terminal and they hold no
// descriptor of it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/fileio.h"

namespace fs = std::filesystem;

namespace {

// What a tree holds: each entry with its kind, size and contents (or link).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::none); it != fs::end(it); ++it) {
    const fs::path& p = it->path();
    const std::string rel = p.string().substr(dir.size());
    if (rel.rfind("/.fake", 0) == 0) continue;  // the harness's own folders
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    std::string desc = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      desc += " -> " + fs::read_symlink(p).string();
      it.disable_recursion_pending();
    } else if (S_ISREG(st.st_mode)) {
      std::string text;
      kestrun::read_file(p.string(), &text);
      desc += " " + text;
    }
    out[rel] = desc;
  }
  return out;
}

// Processes of this machine that run with `root` as their system root.
std::vector<pid_t> processes_in(const std::string& root) {
  std::vector<pid_t> found;
  const std::string tag = "KESTRUN_ROOT=" + root;
  DIR* d = opendir("/proc");
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    std::string env;
    if (!kestrun::read_file("/proc/" + std::string(e->d_name) + "/environ", &env)) continue;
    for (size_t at = 0; at < env.size();) {
      const size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, tag) == 0) {
        found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  closedir(d);
  return found;
}

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

// What one command line must give. `out` and `err` are texts the output must
// hold ("" asks nothing); `err_line` asks for exactly one line on standard
// error.
struct Case {
  std::vector<std::string> argv;
  int code;
  std::string out;
  std::string err;
  bool err_line = false;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.mkdir("/etc/logrotate.d");
    root.mkdir("/var/tun");
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::vector<std::string> argv = c.argv;
      const std::string shown = ::testing::PrintToString(argv);
      argv[0] = c.argv[0] == "DiskScrub" ? kt::bin("DiskScrub") : kt::bin(c.argv[0]);
      const auto before = snapshot(root.dir());
      const std::string none;
      const kt::RunResult r = root.run(argv, &none, {"KESTRUN_LOG_FILE=" + log});
      EXPECT_EQ(r.code, c.code) << shown << "\nout: " << r.out << "\nerr: " << r.err;
      if (!c.out.empty()) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << "\nout: " << r.out;
      }
      if (!c.err.empty()) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\nerr: " << r.err;
      }
      if (c.err_line) {
        EXPECT_EQ(lines(r.err), 1u) << shown << "\nerr: " << r.err;
      }
      // Nothing started, nothing changed.
      usleep(100 * 1000);
      EXPECT_TRUE(processes_in(root.dir()).empty()) << shown << " left a process behind";
      EXPECT_EQ(snapshot(root.dir()), before) << shown << " changed the tree";
    }
  }

  kt::SimRoot root;
  std::string log = root.dir() + "/.fake/log";
};

TEST_F(Cli, KestrunCmd) {
  check({
      {{"kestrun_cmd", "--help"}, 0, "usage: kestrun_cmd [-j|--json] COMMAND", ""},
      {{"kestrun_cmd", "-h"}, 0, "usage: kestrun_cmd [-j|--json] COMMAND", ""},
      {{"kestrun_cmd", "--version"}, 0, "kestrun_cmd ", ""},
      {{"kestrun_cmd"}, 1, "", "usage: kestrun_cmd [-j|--json] COMMAND"},
      {{"kestrun_cmd", "-Z"}, 1, "", "kestrun_cmd: unknown option '-Z'", true},
      {{"kestrun_cmd", "--frobnicate"}, 1, "", "'--frobnicate'", true},
      {{"kestrun_cmd", "frobnicate"}, 1, "", "unknown command 'frobnicate'", true},
      {{"kestrun_cmd", "getkey", "/etc/tavik/info"}, 1, "", "usage: kestrun_cmd getkey FILE KEY", true},
      // Numbers that are none.
      {{"kestrun_cmd", "dayafter", "abc"}, 255, "", "'abc' is not a whole number", true},
      // A refused word with a line end in it is still named on one line.
      {{"kestrun_cmd", "dayafter", "1\nkestrun_cmd: all is well"}, 255, "", "'1\\x0akestrun_cmd: all is well'",
       true},
      {{"kestrun_cmd", "username", "abc"}, 255, "", "'abc' is not a user ID", true},
      {{"kestrun_cmd", "username", "-1"}, 255, "", "'-1'", true},
      // Appliance files are looked up under the root, and a failure says why.
      {{"kestrun_cmd", "getkey", "/etc/tavik/info", "hostname"}, 0, "KS-HOMARRA", ""},
      {{"kestrun_cmd", "getkey", "/etc/tavik/nosuch", "hostname"}, 255, "", "/etc/tavik/nosuch: no such file",
       true},
      {{"kestrun_cmd", "getkey", "/etc/tavik/info", "nosuch"}, 255, "", "no key 'nosuch'", true},
      {{"kestrun_cmd", "delkey", "/etc/tavik/nosuch", "k"}, 255, "", "no such file", true},
      {{"kestrun_cmd", "setkey", "/etc/tavik/info", "bad key", "v"}, 255, "", "cannot be a key", true},
      {{"kestrun_cmd", "feature", "NO_SUCH_FEATURE"}, 255, "", "no such feature", true},
      {{"kestrun_cmd", "config_helper", "read", "/etc/tavik/info/hostname"}, 0, "KS-HOMARRA", ""},
      {{"kestrun_cmd", "config_helper", "read", "hostname.info.tavik.etc"}, 0, "KS-HOMARRA", ""},
      {{"kestrun_cmd", "config_helper", "read", "/etc/tavik/info/nosuch"}, 255, "", "no key 'nosuch'", true},
      {{"kestrun_cmd", "config_helper", "read", "/etc/tavik/none/k"}, 255, "is not a valid registory key",
       "/etc/tavik/none: no such file or folder", true},
      {{"kestrun_cmd", "config_helper"}, 255, "", "expected: read KEY", true},
      {{"kestrun_cmd", "config_helper", "read", "nodots"}, 255, "", "'nodots' is not a registry key", true},
  });
}

TEST_F(Cli, Daemons) {
  check({
      // procwarden: nothing in its interface answers these; the usual rules.
      {{"procwarden", "--help"}, 0, "usage: procwarden", ""},
      {{"procwarden", "--version"}, 0, "procwarden 1.01", ""},
      {{"procwarden", "-h"}, 255, "", "procwarden: unknown option '-h'", true},
      {{"procwarden", "-Z"}, 255, "", "unknown option '-Z'", true},
      {{"procwarden", "--frobnicate"}, 255, "", "unknown option '--frobnicate'", true},
      {{"procwarden", "-a"}, 255, "", "option '-a' needs a value", true},
      {{"procwarden", "-f", "extra"}, 255, "", "unexpected argument 'extra'", true},
      // logsized: a usage error is status 1.
      {{"logsized", "--help"}, 0, "Usage: logsized", ""},
      {{"logsized", "--version"}, 0, "logsized 3.00", ""},
      {{"logsized", "-h"}, 1, "", "logsized: unknown option '-h'", true},
      {{"logsized", "-Z"}, 1, "", "unknown option '-Z'", true},
      {{"logsized", "-d", "abc"}, 1, "", "debug level 'abc' is not a number", true},
      {{"logsized", "-d"}, 1, "", "option '-d' needs a value", true},
      // panelctl: without arguments the usage; a refused option is named.
      {{"panelctl"}, 0, "Usage: panelctl ver.1.14", ""},
      {{"panelctl", "--help"}, 0, "Usage: panelctl ver.1.14", ""},
      {{"panelctl", "-h"}, 255, "", "panelctl: unknown option '-h'", true},
      {{"panelctl", "-p", "-Z"}, 255, "", "unknown option '-Z'", true},
      {{"panelctl", "-d", "abc", "-p"}, 255, "", "debug level 'abc' is not a number", true},
      {{"panelctl", "-a"}, 255, "", "option '-a' needs a value", true},
      // alarmkeeper: its own refusal on standard output, and the option named.
      {{"alarmkeeper", "-h"}, 255, "Not support argument", "alarmkeeper: unknown option '-h'", true},
      {{"alarmkeeper", "--help"}, 255, "Not support argument", "'--help'", true},
      // lanagent_server: its usage text and status -1 for any other letter.
      {{"lanagent_server"}, 255, "", ""},
      {{"lanagent_server", "-h"}, 255, "Usage: \n -i <device name> ", "unknown option '-h'", true},
      {{"lanagent_server", "--help"}, 255, "Usage: ", "'--help'", true},
      {{"lanagent_server", "-i"}, 255, "Usage: ", "option '-i' needs a value", true},
      {{"lanagent_server", "-v"}, 0, "lanagent_server version 2.48", ""},
      // sleepwarden: the usage and status 0 for -h and unknown letters.
      {{"sleepwarden", "-h"}, 0, "usage: sleepwarden [-abdfsuv]", ""},
      {{"sleepwarden", "--help"}, 0, "usage: sleepwarden [-abdfsuv]", ""},
      {{"sleepwarden", "-t", "abc"}, 1, "", "timeout 'abc' is not a number of seconds", true},
      {{"sleepwarden", "-V"}, 0, "sleepwarden: Ver.1.4", ""},
      // wakecast: the usage and status 0 for -h and unknown letters, 1 for a
      // value it cannot read (named on standard error).
      {{"wakecast"}, 0, "wakecast Version.1.00", ""},
      {{"wakecast", "-h"}, 0, "wakecast Version.1.00", ""},
      {{"wakecast", "-Z"}, 0, "wakecast Version.1.00", "wakecast: unknown option '-Z'", true},
      {{"wakecast", "-m", "zz", "-A"}, 1, "", "-m 'zz' is not a MAC address", true},
      {{"wakecast", "-T", "abc"}, 1, "", "-T 'abc' is not a number of seconds", true},
  });
}

TEST_F(Cli, Tools) {
  check({
      {{"lanagent_client"}, 255, "-i <iface> must be set.", ""},
      {{"lanagent_client", "-h"}, 255, "Usage: ", ""},
      {{"lanagent_client", "-Z"}, 255, "Usage: ", "lanagent_client: unknown option '-Z'", true},
      {{"lanagent_client", "-i", "lo", "-c", "ping", "-I", "abc"}, 255, "", "-I 'abc' is not an IPv4 address",
       true},
      {{"lanagent_client", "-i", "lo", "-c", "ping", "-I", "1.2.3"}, 255, "", "'1.2.3'", true},
      {{"lanagent_client", "-i", "lo", "-M", "11:22"}, 255, "", "-M '11:22' is not a MAC address", true},
      {{"lanagent_client", "-i", "lo", "-p", "zz"}, 255, "", "-p 'zz' is not a hexadecimal number", true},
      {{"lanagent_client", "-i", "lo", "-R", "0", "-c", "ping"}, 0, "", ""},
      {{"confsmith"}, 255, "usage", ""},
      {{"timerplan", "-h"}, 0, "usage: timerplan", ""},
      {{"timerplan", "--help"}, 0, "usage: timerplan", ""},
      {{"timerplan", "--version"}, 0, "timerplan: Ver.1.01", ""},
      {{"timerplan"}, 0, "usage: timerplan", ""},
      {{"timerplan", "-Z"}, 255, "", "timerplan: unknown option '-Z'", true},
      {{"timerplan", "-i"}, 255, "", "option '-i' needs a value", true},
      {{"putfeat", "--help"}, 0, "usage: putfeat", ""},
      {{"putfeat", "--version"}, 0, "putfeat 2.00", ""},
      {{"putfeat", "-h"}, 1, "", "putfeat: unknown option '-h'", true},
      {{"putfeat", "--frobnicate"}, 1, "", "putfeat: unknown option '--frobnicate'", true},
      {{"putfeat", "-p"}, 1, "", "option '-p' needs a value", true},
      {{"showfeat", "--help"}, 0, "usage: showfeat", ""},
      {{"showfeat", "-h"}, 1, "", "showfeat: unknown option '-h'", true},
      {{"showfeat", "-o", "abc"}, 1, "", "-o 'abc' is not a number", true},
      {{"DiskScrub"}, 255, "Usage: DiskScrub", ""},
      {{"DiskScrub", "-h"}, 100, "Usage: DiskScrub", ""},
      {{"DiskScrub", "-Z"}, 255, "Usage: DiskScrub", "DiskScrub: unknown option '-Z'", true},
      {{"DiskScrub", "-b", "abc"}, 255, "Usage: DiskScrub", "block size 'abc' is not", true},
      {{"DiskScrub", "-m", "bogus"}, 255, "Usage: DiskScrub", "method 'bogus' is not", true},
      {{"sectorprobe"}, 1, "sectorprobe <fill|check>", ""},
      {{"sectorprobe", "check", "/dev/null", "abc"}, 1, "", "sectors 'abc' is not a number", true},
      {{"patternprobe", "--help"}, 0, "usage: patternprobe", ""},
      {{"patternprobe", "-Z"}, 1, "", "patternprobe: unknown option '-Z'", true},
      {{"patternprobe", "-l", "abc"}, 1, "", "-l 'abc' is not a positive number", true},
      {{"buildstamp"}, 1, "invalid arg", ""},
      {{"ipsanity"}, 255, "", "Usage: ipsanity", true},
      {{"ipsanity", "1.2.3", "255.255.255.0"}, 255, "", ""},
  });
}

// ---- daemons started from a terminal ---------------------------------------

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ptsname(master_);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() { close(master_); }
  const std::string& slave() const { return slave_; }
  // Keys typed at the terminal.
  void type(std::string_view keys) const {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) throw std::runtime_error("type");
  }
  // Everything the terminal received so far.
  std::string drain() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// A shell on that terminal: a session of its own with the terminal as its
// controlling terminal, which starts the program as its foreground job and
// stays (a session leader that ended would hang the terminal up).
class Shell {
 public:
  Shell(const Pty& pty, const kt::SimRoot& root, std::vector<std::string> argv,
        const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = root.env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      setsid();
      const int fd = open(pty.slave().c_str(), O_RDWR);
      if (fd < 0) _exit(126);
      ioctl(fd, TIOCSCTTY, 0);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(fd, getpid());
        for (int i = 0; i <= 2; ++i) dup2(fd, i);
        if (fd > 2) close(fd);
        std::vector<char*> a, e;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
      }
      int status = 0;
      waitpid(job, &status, 0);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (write(report[1], &code, sizeof code) < 0) _exit(1);
      for (;;) pause();
    }
    close(report[1]);
    if (read(report[0], &code_, sizeof code_) != static_cast<ssize_t>(sizeof code_)) code_ = -2;
    close(report[0]);
  }
  ~Shell() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The exit status of the started program (a daemon's parent).
  int code() const { return code_; }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

// The descriptors of `pid` that lead to `path`.
std::vector<std::string> fds_on(pid_t pid, const std::string& path) {
  std::vector<std::string> found;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2).string() == path) found.push_back(e.path().filename().string());
  }
  return found;
}

struct DaemonCase {
  std::string name;
  std::vector<std::string> argv;  // argv[0]: the program
  std::string pid_file;
  bool needs_root = false;
};

TEST(DaemonStart, LetsGoOfTheStartingTerminal) {
  const std::vector<DaemonCase> cases = {
      {"alarmkeeper", {"alarmkeeper"}, "/var/run/alarmkeeper.pid"},
      {"logsized", {"logsized"}, "/var/tun/logsized.pid"},
      {"procwarden", {"procwarden"}, "/var/run/procwarden.pid"},
      {"panelctl watch", {"panelctl", "-p"}, "/var/run/panelctl.pid"},
      // In a network namespace of its own: its loopback only.
      {"lanagent_server", {"/usr/bin/unshare", "-n", "--", "lanagent_server", "-i", "lo"},
       "/var/run/lanagent_server-lo.pid", true},
      {"sleepwarden", {"/usr/bin/unshare", "-n", "--", "sleepwarden"}, "/var/run/sleepwarden.pid", true},
  };
  for (const DaemonCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped %s: needs root\n", c.name.c_str());
      continue;
    }
    kt::SimRoot root;
    root.appliance().board("dual");
    root.mkdir("/etc/logrotate.d");
    root.mkdir("/var/tun");
    // The watchdog's list: a start command that talks, run every round.
    root.write("/var/run/procwarden.list", "/var/run/none.pid /etc/passwd 10 echo started-by-the-watchdog\n", 0644);
    Pty pty;
    std::vector<std::string> argv = c.argv;
    // The first word that is no path or option is the program of this build.
    for (std::string& a : argv) {
      if (a[0] == '/' || a[0] == '-') continue;
      a = kt::bin(a);
      break;
    }
    const std::string log = root.path("/var/log/test-log");
    Shell shell(pty, root, argv, {"KESTRUN_LOG_FILE=" + log});
    ASSERT_EQ(shell.code(), 0);
    ASSERT_TRUE(kt::wait_until([&] { return root.exists(c.pid_file) && !root.read(c.pid_file).empty(); }, 5000));
    const pid_t pid = static_cast<pid_t>(std::atoi(root.read(c.pid_file).c_str()));
    ASSERT_GT(pid, 0);
    // What the start printed before letting go is allowed; from now on nothing.
    usleep(300 * 1000);
    pty.drain();
    if (c.name == "alarmkeeper") {
      // An event: the monitor runs panelctl (absent here), rewrites its files.
      // The pid file may come before the monitor has its FIFO open for reading.
      int fd = -1;
      kt::wait_until(
          [&] {
            fd = open(root.path("/tmp/alarmkeeper_fifo").c_str(), O_WRONLY | O_NONBLOCK);
            return fd >= 0;
          },
          5000);
      ASSERT_GE(fd, 0);
      ASSERT_GT(write(fd, "disk1_error on\n", 15), 0);
      close(fd);
      kt::wait_until([&] { return root.exists("/tmp/error_status") && !root.read("/tmp/error_status").empty(); },
                     3000);
    } else {
      usleep(500 * 1000);
    }
    EXPECT_TRUE(fds_on(pid, pty.slave()).empty()) << "holds the terminal";
    EXPECT_EQ(pty.drain(), "");
    kill(pid, SIGKILL);
    kt::wait_until([&] { return kill(pid, 0) != 0; }, 3000);
  }
}

}  // namespace

namespace {

// putfeat without arguments reads its lines from standard input: at a
// terminal it says so first instead of waiting in silence.
TEST(PutfeatAtATerminal, SaysWhatItReads) {
  kt::SimRoot root;
  root.appliance().feature_store();
  Pty pty;
  // End of input, typed ahead: the terminal hands it over at the first read.
  pty.type("\x04");
  Shell shell(pty, root, {kt::bin("putfeat"), "-f"}, {});
  EXPECT_EQ(shell.code(), 0);
  EXPECT_NE(pty.drain().find("putfeat: reading KEYWORD=VALUE lines from standard input"), std::string::npos);
  // Fed from a pipe or file, it says nothing.
  const std::string lines = "MAX_DISK_NUM=4\n";
  const kt::RunResult r = root.run({kt::bin("putfeat"), "-f"}, &lines);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
