// The power daemon and the sender for real, judged by real peers: wakeonlan
// (UDP) wakes the normal-mode listener, etherwake (raw frames) the standby-mode
// one, tshark dissects what wakecast sends. The daemon runs confined in a user
// namespace (see confine.h) joined to the peers' namespace by a veth pair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "confine.h"
#include "harness.h"
#include "pclist.h"
#include "wakepacket.h"

namespace {

constexpr char kDaemonMac[] = "02:6b:77:00:00:01";

bool contains(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find(text) != std::string::npos;
}

class PowerNet : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    pc_ns = "kpw" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    ASSERT_EQ(kt::run({"ip", "netns", "add", pc_ns}).code, 0);
    kt::run({"ip", "-n", pc_ns, "link", "set", "lo", "up"});
    root.write("/etc/nas_feature", "MAX_DISK_NUM=2\n");
    root.write("/dev/ttyS0", "");
    out = root.path("/out");
  }
  void TearDown() override {
    if (!pc_ns.empty()) kt::run({"ip", "netns", "del", pc_ns});
    if (HasFailure() && !out.empty()) {
      std::ifstream in(out);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      std::fprintf(stderr, "--- daemon output (last part) ---\n%s\n", text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str());
    }
  }
  // The tree belongs to the namespace's root (an unprivileged host user).
  void hand_over() {
    kt::run({"chown", "-R", "65534:65534", root.dir()});
    chmod(root.dir().c_str(), 0755);
  }

  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    hand_over();
    std::vector<std::string> env = {"KESTRUN_ROOT=" + root.dir(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> argv{kt::bin("sleepwarden")};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = pt::confine_spawn(argv, env, out);
    if (pid < 0) return pid;
    link(pid);
    return pid;
  }

  // eth0 inside the confined namespace (10.77.0.1, kDaemonMac), eth0 of the PC (10.77.0.2).
  void link(pid_t confined) {
    const std::string tag = std::to_string(getpid() % 100000) + "p" + std::to_string(counter);
    const std::string a = "kpa" + tag, b = "kpb" + tag;
    ASSERT_EQ(kt::run({"ip", "link", "add", a, "type", "veth", "peer", "name", b, "netns", pc_ns}).code, 0);
    ASSERT_EQ(kt::run({"ip", "link", "set", a, "netns", std::to_string(confined)}).code, 0);
    const std::string inside = "ip link set " + a + " name eth0 && ip link set eth0 address " + kDaemonMac +
                               " && ip addr add 10.77.0.1/24 dev eth0 && ip link set eth0 up";
    ASSERT_EQ(kt::run({"nsenter", "-t", std::to_string(confined), "-n", "sh", "-c", inside}).code, 0);
    const std::string pc = "ip link set " + b + " name eth0 && ip addr add 10.77.0.2/24 dev eth0 && ip link set eth0 up";
    ASSERT_EQ(kt::run({"ip", "netns", "exec", pc_ns, "sh", "-c", pc}).code, 0);
  }

  kt::RunResult at_pc(const std::vector<std::string>& argv) {
    std::vector<std::string> full{"ip", "netns", "exec", pc_ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return kt::run(full);
  }

  bool wait_out(const std::string& text, int ms = 15000) {
    return kt::wait_until([&] { return contains(out, text); }, ms);
  }

  static inline int counter = 0;
  kt::SimRoot root;
  std::string pc_ns, out;
};

#define START(pid, ...)                                                        \
  const pid_t pid = start(__VA_ARGS__);                                        \
  if (pid < 0) GTEST_SKIP() << "user namespaces cannot be made here; skipped"; \
  if (HasFatalFailure()) return

// Normal mode: an active signal from wakeonlan keeps the appliance awake for its
// timeout; then the standby sequence runs (confined: every system action fails
// or stays in the namespace) to its end.
TEST_F(PowerNet, WakeonlanKeepsAwakeThenStandby) {
  root.write("/clock", "100000\n");
  // The daemon ends chrooted in the RAM root, where the sanitizer build's leak
  // checker finds no /proc.
  START(pid, {"-f", "-v", "-t", "30"},
        {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  ASSERT_TRUE(wait_out("working foreground mode"));
  ASSERT_TRUE(kt::wait_until([&] { return root.exists("/tmp/.sleepwardensock"); }));
  EXPECT_FALSE(contains(out, "go to standby mode"));  // no PC was ever active
  auto r = at_pc({"wakeonlan", "-i", "10.77.0.1", "-p", "9", kDaemonMac});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(wait_out("add pclist: 10.77.0.2: timeout=30, flags=0x3"));
  ASSERT_TRUE(wait_out("go to standby mode"));
  EXPECT_EQ(pt::confine_wait(pid), 0);
  // The PC kept it awake through the passes of its 30 seconds (one a second).
  const std::string text = root.read("/out");
  const size_t added = text.find("add pclist: 10.77.0.2"), gone = text.find("timeout 10.77.0.2");
  ASSERT_LT(added, gone);
  int passes = 0;
  for (size_t p = text.find("flags.standby 0 active 1", added); p < gone; p = text.find("flags.standby 0 active 1", p + 1))
    ++passes;
  EXPECT_GE(passes, 29);
  EXPECT_LE(passes, 30);
  EXPECT_TRUE(contains(out, "timeout 10.77.0.2"));
  EXPECT_TRUE(contains(out, "delete from list 10.77.0.2"));
  EXPECT_TRUE(contains(out, "put nologin"));
  EXPECT_TRUE(contains(out, "restart new rootfs"));
  EXPECT_FALSE(root.exists("/var/run/sleepwarden.pid"));
}

// With -m, media-server sessions keep the appliance awake: the daemon adds its
// own address for ten minutes through its client form, and goes to standby
// only once that has run out after the sessions ended.
TEST_F(PowerNet, MediaSessionsKeepAwake) {
  root.write("/clock", "200000\n");
  root.write("/etc/nas_feature", "DEVICE_NETWORK_PRIMARY=eth0\n");
  root.write("/usr/local/twonky-alt/fool", std::string(37, '.') + "2 sessions\n");
  const std::string bindir = kt::bin("sleepwarden").substr(0, kt::bin("sleepwarden").rfind('/'));
  START(pid, {"-f", "-v", "-m"},
        {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
         "PATH=" + bindir + ":/usr/sbin:/usr/bin:/sbin:/bin"});
  ASSERT_TRUE(wait_out("add pclist: 10.77.0.1: timeout=600, flags=0x1"));
  EXPECT_TRUE(contains(out, "getDTCPSessionCount session_cnt 2"));
  root.remove("/usr/local/twonky-alt/fool");
  ASSERT_TRUE(wait_out("go to standby mode", 30000));
  EXPECT_EQ(pt::confine_wait(pid), 0);
  EXPECT_TRUE(contains(out, "timeout 10.77.0.1"));
  EXPECT_TRUE(contains(out, "pclist_periodic [635] session_cnt -1"));
}

// Standby mode listens on a packet socket: etherwake's frame for another
// interface is discarded, the one for its own interface wakes it, and the resume
// sequence (its root switch failing here) ends in the guard's reboot.
TEST_F(PowerNet, EtherwakeWakesStandby) {
  root.write("/etc/init.d/standby.rcDown", "#!/bin/sh\necho \"$@\" >> " + root.path("/rcdown.log") + "\n", 0755);
  root.write("/sbin/reboot", "#!/bin/sh\necho reboot >> " + root.path("/reboot.log") + "\n", 0755);
  root.mkdir("/mnt");
  START(pid, {"-s", "-f", "-v"});
  ASSERT_TRUE(wait_out("  with standby mode"));
  ASSERT_TRUE(kt::wait_until([&] { return root.exists("/tmp/.sleepwardensock"); }));
  ASSERT_EQ(at_pc({"etherwake", "-i", "eth0", "02:6b:77:00:00:99"}).code, 0);
  ASSERT_TRUE(wait_out("  discard"));
  EXPECT_FALSE(contains(out, "resume to normal mode"));
  ASSERT_EQ(at_pc({"etherwake", "-i", "eth0", kDaemonMac}).code, 0);
  ASSERT_TRUE(wait_out("resume to normal mode"));
  EXPECT_EQ(pt::confine_wait(pid), 1);
  EXPECT_EQ(root.read("/rcdown.log"), "resume\n");
  EXPECT_TRUE(contains(out, "mount rootfs failed: "));
  EXPECT_TRUE(contains(out, "pivot_root failed: "));
  EXPECT_EQ(root.read("/reboot.log"), "reboot\n");
}

// Whatever a local user plants at the control socket's path in /tmp stops the
// start, named, with status 1, and stays as it was; only a stale socket (one
// nobody is bound to) is replaced.
TEST_F(PowerNet, RefusesWhatIsPlantedAtTheControlSocket) {
  const std::string sock = root.path("/tmp/.sleepwardensock");
  root.mkdir("/tmp");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a directory", [&] { root.mkdir("/tmp/.sleepwardensock/inside"); }},
      {"a regular file", [&] { root.write("/tmp/.sleepwardensock", "planted\n"); }},
      {"a symbolic link", [&] { ASSERT_EQ(symlink("/etc/passwd", sock.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(sock.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    hand_over();
    const std::string said = root.path("/said-" + std::to_string(counter++));
    const pid_t pid = pt::confine_spawn({kt::bin("sleepwarden"), "-f"},
                                        {"KESTRUN_ROOT=" + root.dir(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, said);
    if (pid < 0) GTEST_SKIP() << "user namespaces cannot be made here; skipped";
    EXPECT_EQ(pt::confine_wait(pid, 5000), 1);
    const std::string text = kt::read_text(said);
    EXPECT_NE(text.find("control socket " + sock + ": " + c.what + " stands there; not started"), std::string::npos)
        << text;
    struct stat st {};
    EXPECT_EQ(lstat(sock.c_str(), &st), 0) << "the planted path was removed";
    EXPECT_FALSE(S_ISSOCK(st.st_mode));
    kt::run({"rm", "-rf", sock});
  }
  EXPECT_EQ(root.read("/etc/nas_feature"), "MAX_DISK_NUM=2\n");

  // A socket left behind by a daemon that died: replaced, and the daemon runs.
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
  close(fd);
  START(pid, {"-f"});
  ASSERT_TRUE(wait_out("working foreground mode"));
  ASSERT_TRUE(kt::wait_until([&] {
    struct stat st {};
    return lstat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 07777) == 0600;
  })) << "the daemon's own socket (mode 0600) replaces the stale one";
  EXPECT_EQ(pt::confine_stop(pid), 0);
  EXPECT_FALSE(root.exists("/tmp/.sleepwardensock"));
}

// The control socket and the client form, with a second daemon, a non-root
// sender and a list dump, all inside one confined shell.
TEST_F(PowerNet, ControlSocketAndClient) {
  root.write("/etc/pcs", "# listed PCs\n  192.0.2.10   # the office PC\n\n192.0.2.20\n");
  sleepwarden::PcEntry e;
  std::string why;
  ASSERT_TRUE(sleepwarden::resolve_entry("192.0.2.13", &e, &why));
  e.flags = sleepwarden::FLAG_ACTIVE;
  e.timeout = 700;
  const auto rec = sleepwarden::encode_entry(e);
  root.write("/rec", std::string(rec.begin(), rec.end()));
  const std::string sw = kt::bin("sleepwarden"), sock = root.path("/tmp/.sleepwardensock");
  const std::string script =
      "SW=" + sw + "; SOCK=" + sock + "; R=" + root.dir() + "\n" +
      "$SW -f -v -t 300 -l $R/etc/pcs >> $R/daemon.out 2>&1 &\nD=$!\n"
      "i=0; while [ ! -S $SOCK ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
      "echo mode=$(stat -c %a $SOCK)\n"
      "$SW -f -t 300; echo second=$?\n"
      "$SW -c 192.0.2.10 active dynamic 600; echo client=$?\n"
      "$SW -c 192.0.2.11 disactive; echo client=$?\n"
      "$SW -c 192.0.2.12 active 12a; echo usage=$?\n"
      "$SW -c 192.0.2.12 active bogus 5; echo unknown=$?\n"
      "setpriv --reuid=1000 --regid=1000 --clear-groups $SW -c 192.0.2.13 active; echo nonroot_client=$?\n"
      "setpriv --reuid=1000 --regid=1000 --clear-groups socat -u FILE:$R/rec UNIX-SENDTO:$SOCK 2>/dev/null;"
      " echo nonroot_send=$?\n"
      "chmod 666 $SOCK\n"
      "setpriv --reuid=1000 --regid=1000 --clear-groups socat -u FILE:$R/rec UNIX-SENDTO:$SOCK; echo nonroot_open=$?\n"
      "waitfor() { i=0; until grep -q \"$1\" $R/daemon.out || [ $i -ge 1000 ]; do sleep 0.02; i=$((i+1)); done; }\n"
      "waitfor 'add pclist: 192.0.2.11'; waitfor 'control message from uid 1000'\n"
      "$SW -c list; echo list=$?\n"
      "waitfor 'update pclist: 192.0.2.20'\n"
      "kill -TERM $D; wait $D; echo daemon=$?\n";
  hand_over();
  const pid_t pid = pt::confine_spawn({"sh", "-c", script},
                                      {"KESTRUN_ROOT=" + root.dir(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, out);
  if (pid < 0) GTEST_SKIP() << "user namespaces cannot be made here; skipped";
  ASSERT_EQ(pt::confine_wait(pid, 30000), 0);
  const std::string said = root.read("/out"), daemon = root.read("/daemon.out");
  EXPECT_NE(said.find("mode=600\n"), std::string::npos) << said;
  EXPECT_NE(said.find("second=1\n"), std::string::npos) << said;
  EXPECT_NE(said.find("already running?: File exists"), std::string::npos) << said;
  EXPECT_NE(said.find("client=0\nclient=0\n"), std::string::npos) << said;
  EXPECT_NE(said.find("usage=1\n"), std::string::npos) << said;
  EXPECT_NE(said.find("unknown command: bogus\ncommand are:\n  active, act, dynamic, dyn, disactive, disact, list\nunknown=1\n"),
            std::string::npos) << said;
  EXPECT_NE(said.find("You should run as root\nnonroot_client=1\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("nonroot_send=0\n"), std::string::npos) << said;  // the socket is root's alone
  EXPECT_NE(said.find("nonroot_open=0\n"), std::string::npos) << said;
  EXPECT_NE(said.find("list=0\ndaemon=0\n"), std::string::npos) << said;
  // Behind an open socket the credentials still keep the other user out.
  EXPECT_NE(daemon.find("control message from uid 1000 dropped"), std::string::npos) << daemon;
  EXPECT_EQ(daemon.find("192.0.2.13"), std::string::npos) << daemon;
  // The listed PC stays static; the dump lists active and inactive PCs, and
  // after it the list file is read again (the listed PC loses its active bit).
  EXPECT_NE(daemon.find("update pclist: 192.0.2.10: timeout=600, flags=0x1"), std::string::npos) << daemon;
  const size_t dump = daemon.find("No.\t IpAddress\t result time\t flag\n0\t 192.0.2.10\t ");
  ASSERT_NE(dump, std::string::npos) << daemon;
  EXPECT_NE(daemon.find("\t\t active\n2\t 192.0.2.11\t 10\t\t disactive\n", dump), std::string::npos) << daemon;
  EXPECT_NE(daemon.find("update pclist: 192.0.2.10: timeout=", dump), std::string::npos);
  EXPECT_NE(daemon.find(", flags=0x0", dump), std::string::npos);
  // The timeout counts down from 600 once a second; the dump may come before
  // the first pass or after a few.
  const std::string tty = root.read("/dev/ttyS0");
  const size_t row = tty.find("0\t 192.0.2.10\t");
  ASSERT_NE(row, std::string::npos) << tty;
  const long left = std::strtol(tty.c_str() + row + std::strlen("0\t 192.0.2.10\t"), nullptr, 10);
  EXPECT_TRUE(left > 500 && left <= 600) << tty;
  EXPECT_NE(daemon.find("caught signal 15"), std::string::npos);
  // The second daemon left the first one's pid file and socket alone; the
  // first removed both on its way out.
  EXPECT_FALSE(root.exists("/var/run/sleepwarden.pid"));
  EXPECT_FALSE(root.exists("/tmp/.sleepwardensock"));
}

}  // namespace

namespace {

// Two plain network namespaces joined by a veth pair: wakecast sends from one,
// tshark captures on the other. (Sending needs no confinement: it mounts and
// signals nothing.)
class WakecastWire : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    const std::string tag = std::to_string(getpid() % 100000);
    a = "kwa" + tag;
    b = "kwb" + tag;
    ASSERT_EQ(kt::run({"ip", "netns", "add", a}).code, 0);
    ASSERT_EQ(kt::run({"ip", "netns", "add", b}).code, 0);
    ASSERT_EQ(kt::run({"ip", "link", "add", "kwx" + tag, "netns", a, "type", "veth", "peer", "name", "kwy" + tag,
                       "netns", b})
                  .code,
              0);
    for (const auto& [ns, dev, addr] : {std::tuple{a, "kwx" + tag, "10.78.0.1/24"}, std::tuple{b, "kwy" + tag, "10.78.0.2/24"}}) {
      const std::string cmd = "sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1; "
                              "ip link set " + dev + " name eth0 && ip addr add " + std::string(addr) +
                              " dev eth0 && ip link set eth0 up && ip link set lo up";
      ASSERT_EQ(kt::run({"ip", "netns", "exec", ns, "sh", "-c", cmd}).code, 0);
    }
  }
  void TearDown() override {
    if (!a.empty()) kt::run({"ip", "netns", "del", a});
    if (!b.empty()) kt::run({"ip", "netns", "del", b});
  }
  kt::RunResult in_a(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> full{"ip", "netns", "exec", a};
    full.insert(full.end(), argv.begin(), argv.end());
    return kt::run(full, env);
  }
  kt::SimRoot root;
  std::string a, b;
};

TEST_F(WakecastWire, TsharkDecodesEverySignal) {
  if (kt::run({"tshark", "--version"}).code != 0) GTEST_SKIP() << "tshark is not installed";
  const std::string cap = root.path("/cap.pcapng"), err = root.path("/tshark.err");
  const pid_t ts = fork();
  if (ts == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execlp("ip", "ip", "netns", "exec", b.c_str(), "tshark", "-i", "eth0", "-q", "-w", cap.c_str(), "-f",
           "not arp and not icmp", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(kt::wait_until([&] { return contains(err, "Capturing on"); }));
  // The capture is live once a probe shows up in the file.
  root.write("/probe", "probe");
  struct stat st {};
  const off_t empty = stat(cap.c_str(), &st) == 0 ? st.st_size : 0;
  ASSERT_TRUE(kt::wait_until([&] {
    in_a({"socat", "-u", "FILE:" + root.path("/probe"), "UDP-SENDTO:10.78.0.2:7777"});
    return stat(cap.c_str(), &st) == 0 && st.st_size > empty;
  }));
  const std::string w = kt::bin("wakecast"), mac = "02:6b:77:00:00:02";
  root.write("/clock", "5000\n");
  const std::vector<std::string> clock{"KESTRUN_CLOCK_FILE=" + root.path("/clock")};
  EXPECT_EQ(in_a({w, "-m", mac, "-i", "10.78.0.2", "-A"}).code, 0);
  EXPECT_EQ(in_a({w, "-m", mac, "-i", "10.78.0.2", "-o", "-S"}).code, 0);
  auto every = in_a({w, "-m", mac, "-A"});
  EXPECT_EQ(every.out, "send Active Magic Packet to " + mac + "\n  onto lo\n  onto eth0\n");
  EXPECT_EQ(in_a({w, "-m", mac, "-i", "10.78.0.2", "-p", "2304", "-A"}).code, 0);  // -p after -i: port 9
  EXPECT_EQ(in_a({w, "-p", "2304", "-m", mac, "-i", "10.78.0.2", "-S"}).code, 0);
  auto interval = in_a({w, "-p", "2304", "-m", mac, "-i", "10.78.0.2", "-T", "3", "-I", "1"}, clock);
  EXPECT_EQ(interval.out, "send active signal to " + mac + "\nsend shutdown signal to " + mac + "\n");
  EXPECT_EQ(std::stol(root.read("/clock")), 5003);
  // A PC's signal with its timeout (the sender never adds one).
  const auto sig = power::build_signal({0x02, 0x6b, 0x77, 0x00, 0x00, 0x02}, true);
  root.write("/with-timeout", std::string(sig.begin(), sig.end()) + std::string("\x00\x00\x02\x58", 4));
  EXPECT_EQ(in_a({"socat", "-u", "FILE:" + root.path("/with-timeout"), "UDP-SENDTO:10.78.0.2:9"}).code, 0);
  // Everything is in the file once a last probe is (a loaded machine may lag).
  EXPECT_TRUE(kt::wait_until(
      [&] {
        in_a({"socat", "-u", "FILE:" + root.path("/probe"), "UDP-SENDTO:10.78.0.2:7778"});
        return !kt::run({"tshark", "-r", cap, "-Y", "udp.dstport == 7778"}).out.empty();
      },
      60000));
  kill(ts, SIGINT);
  waitpid(ts, nullptr, 0);

  auto r = kt::run({"tshark", "-r", cap, "-T", "fields", "-E", "separator=|", "-E", "occurrence=f", "-e", "udp.dstport",
                    "-e", "eth.type", "-e", "_ws.col.Protocol", "-e", "data.len", "-e", "_ws.col.Info"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> rows;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("7777|", 0) == 0 || line.rfind("7778|", 0) == 0) continue;
    if (line.find("|WOL|") == std::string::npos) line = line.substr(0, line.rfind('|'));  // ports vary
    rows.push_back(line);
  }
  const std::string wol = "9|0x0800|WOL||MagicPacket for " + mac + " (" + mac + ")";
  const std::string wol2304 = "2304" + wol.substr(1);
  // Shutdown signals are not magic packets: plain 102-byte data.
  const std::string data9 = "9|0x0800|UDP|102", data2304 = "2304|0x0800|UDP|102";
  EXPECT_EQ(rows, (std::vector<std::string>{wol, data9, "|0x0000|0x0000|102", wol, data2304, wol2304, wol2304,
                                            wol2304, data2304, wol + ", password 0.0.2.88"}));
}

}  // namespace
