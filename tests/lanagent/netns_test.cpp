// The daemon on an interface named eth0 in one namespace, the test peer in
// another: what the daemon answers, what it drops, and how it stops. Every reply
// must reach the peer's ordinary UDP socket (the kernel drops a frame with a
// wrong checksum), and tshark on the peer's interface judges every reply frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;

bool wait_for(const std::function<bool()>& cond, int ms = 3000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

bool alive(pid_t pid) {
  // A zombie waiting for its reaper counts as gone.
  std::string stat;
  try {
    stat = kt::read_text("/proc/" + std::to_string(pid) + "/stat");
  } catch (...) {
    return false;
  }
  const size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] != 'Z';
}

class LanAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.50.2/24", "eth0");
    pc = &lab->add_host("pc", "192.168.50.10/24", "eth0");
    root.write("/etc/kestrun.conf", "");
    env = root.env();
    env.push_back("KESTRUN_LOG_FILE=" + root.path("/var/log/test-syslog"));
  }

  std::string pidfile() const { return "/var/run/lanagent_server-eth0.pid"; }
  std::string log() const { return root.exists("/var/log/test-syslog") ? root.read("/var/log/test-syslog") : ""; }

  // Runs the daemon's start: its output goes to a file, as the background daemon
  // keeps the descriptors it was started with.
  kt::RunResult run_daemon(Args extra) {
    Args argv{"sh", "-c", "exec \"$0\" \"$@\" >>\"$KT_OUT\" 2>&1", kt::bin("lanagent_server"), "-i", "eth0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Args e = env;
    e.push_back("KT_OUT=" + root.path("/tmp/daemon.out"));
    return lab->exec(*nas, argv, e);
  }

  // Starts the daemon in the background; returns its pid once it answers a ping.
  pid_t start_daemon(Args extra = {}) {
    auto r = run_daemon(extra);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    pid_t pid = 0;
    if (root.exists(pidfile())) pid = static_cast<pid_t>(std::stol(root.read(pidfile())));
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(wait_for([&] { return peer({"-c", "0x8040", "-e", "0xC040", "-w", "200"}).code == 0; }))
        << "the daemon does not answer";
    return pid;
  }

  kt::RunResult peer(Args args, const char* sub = "send") {
    Args argv{kt::bin("acp_peer"), sub};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*pc, argv);
  }

  std::string nas_mac() const { return nas->mac; }

  kt::SimRoot root;
  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  std::vector<std::string> env;
};

// Captures on the peer's interface until stopped; then dissects with checksum
// validation on. The capture counts as started once a primer datagram sent from
// the server port to `primer_to` (port 9) has shown up in it, so no frame sent
// after that can be missed; the primers are left out of frames().
class Capture {
 public:
  Capture(kt::NetLab& lab, const kt::NetLab::Host& host, const std::string& dir, const std::string& primer_to)
      : file_(dir + "/replies.pcap"), log_(dir + "/tshark.log") {
    pid_ = lab.spawn(host, {"tshark", "-n", "-l", "-P", "-i", host.ifname, "-f", "udp src port 22936", "-w", file_}, {},
                     log_);
    auto log_text = [&] {
      try {
        return kt::read_text(log_);
      } catch (...) {
        return std::string();
      }
    };
    auto primer_seen = [&] {
      const std::string t = log_text();
      const size_t at = t.find("Capturing on");
      return at != std::string::npos && t.find(" UDP ", at) != std::string::npos;
    };
    if (!wait_for([&] { return log_text().find("Capturing on") != std::string::npos; }, 10000)) return;
    for (int i = 0; i < 100 && !started_; ++i) {
      lab.run_in(host, [&] { return send_primer(primer_to); });
      started_ = wait_for(primer_seen, 100);
    }
  }
  bool started() const { return started_; }

  // One line per frame: ip checksum status, udp checksum status, ttl, id, ip dst, eth dst.
  std::vector<std::vector<std::string>> frames() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    auto r = kt::run({"tshark", "-n", "-r", file_, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
                      "-T", "fields", "-E", "separator=,", "-e", "ip.checksum.status", "-e", "udp.checksum.status",
                      "-e", "ip.ttl", "-e", "ip.id", "-e", "ip.dst", "-e", "eth.dst", "-e", "udp.dstport"});
    std::vector<std::vector<std::string>> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream ls(line);
      std::string cell;
      while (std::getline(ls, cell, ',')) f.push_back(cell);
      if (f.size() == 7 && f[6] == "9") continue;  // a primer
      out.push_back(f);
    }
    return out;
  }

 private:
  static int send_primer(const std::string& to) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(22936);
    int ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(9);
    inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    if (ok == 0) ok = static_cast<int>(sendto(fd, "primer", 6, 0, reinterpret_cast<sockaddr*>(&a), sizeof a)) - 6;
    close(fd);
    return ok == 0 ? 0 : 1;
  }

  std::string file_, log_;
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST_F(LanAgent, AnswersPingsDropsTheRestAndEveryFrameIsWellFormed) {
  start_daemon({"-d", "-a", root.path("/tmp/debug.txt"), "-p"});
  Capture cap(*lab, *pc, root.dir(), nas->ip);
  ASSERT_TRUE(cap.started()) << "tshark did not start";
  int answered = 0;

  // Ping by broadcast: the reply goes to the limited broadcast address.
  auto r = peer({"-c", "0x8040", "-e", "0xC040"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("code=0xc040 option_size=0 conn=" + nas_mac()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result=0x00000000"), std::string::npos);
  ++answered;

  // The unicast bit, by broadcast (the daemon has no ARP entry for the peer yet
  // and must find it) and by unicast to the daemon's MAC address.
  EXPECT_EQ(peer({"-c", "0x8042", "-e", "0xC040"}).code, 0);
  EXPECT_EQ(peer({"-t", nas->ip, "-D", nas_mac(), "-c", "0x8042", "-e", "0xC040"}).code, 0);
  EXPECT_EQ(peer({"-t", nas->ip, "-D", nas_mac(), "-c", "0x8040", "-e", "0xC040"}).code, 0);
  answered += 3;

  // Nothing for these.
  struct Silent {
    const char* why;
    Args args;
  } silent[] = {
      {"29 bytes", {"-L", "29"}},
      {"version below the lowest", {"-V", "0xFFFF"}},
      {"length differs from header_size + option_size", {"-O", "1"}},
      {"another appliance's MAC", {"-D", "02:00:00:00:00:99"}},
      {"unknown code", {"-c", "0x8FF0"}},
      {"another appliance's discover reply", {"-c", "0xC020"}},
      {"another appliance's unicast discover reply", {"-c", "0xC022"}},
      {"another appliance's standby discover reply", {"-c", "0xC028"}},
      {"another appliance's iSCSI discover reply", {"-c", "0xCE00"}},
      {"ACP_INFO", {"-c", "0x8050"}},
  };
  for (const Silent& s : silent) {
    Args a = s.args;
    if (std::find(a.begin(), a.end(), "-c") == a.end()) a.insert(a.end(), {"-c", "0x8040"});
    a.insert(a.end(), {"-n", "-w", "400"});
    auto q = peer(a);
    EXPECT_EQ(q.code, 0) << s.why << ": " << q.out;
  }
  // Still serving after all of that.
  EXPECT_EQ(peer({"-c", "0x8040", "-e", "0xC040"}).code, 0);
  ++answered;

  const std::string debug = root.read("/tmp/debug.txt");
  EXPECT_NE(debug.find("Capture : Unknown (8ff0)\n"), std::string::npos);
  EXPECT_EQ(debug.find("Capture : Unknown (c02"), std::string::npos) << "other appliances' replies are dropped silently";
  EXPECT_NE(debug.find("** recvlen < MINIMUM_PACKET\n"), std::string::npos);
  EXPECT_NE(debug.find("This packet is not for mine.!!!! (02:00:00:00:00:99)"), std::string::npos);
  EXPECT_NE(debug.find("***** ACP_Ping_Reply\n"), std::string::npos);
  EXPECT_NE(debug.find("-- ACP_INFO\n"), std::string::npos);
  EXPECT_NE(root.read("/var/log/hq_servpkt.txt").find("--<PacketLogger>--"), std::string::npos);

  // The judge: every reply frame dissects with good checksums, TTL 64, IP IDs one
  // apart, and the broadcast replies go to the broadcast addresses.
  auto frames = cap.frames();
  ASSERT_EQ(static_cast<int>(frames.size()), answered);
  long prev_id = -1;
  int broadcasts = 0;
  for (const auto& f : frames) {
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0], "1") << "IP checksum status (1 = good)";
    EXPECT_EQ(f[1], "1") << "UDP checksum status (1 = good)";
    EXPECT_EQ(f[2], "64");
    const long id = std::stol(f[3], nullptr, 0);
    if (prev_id >= 0) {
      EXPECT_EQ(id, (prev_id + 1) & 0xffff);
    }
    prev_id = id;
    EXPECT_EQ(f[6], "22937");
    if (f[4] == "255.255.255.255") {
      ++broadcasts;
      EXPECT_EQ(f[5], "ff:ff:ff:ff:ff:ff");
    } else {
      EXPECT_EQ(f[4], pc->ip);
      EXPECT_EQ(f[5], pc->mac);
    }
  }
  EXPECT_EQ(broadcasts, 2);  // the broadcast ping and the last one

  // The packet socket keeps no copies of the frames passing by.
  auto packet = lab->exec(*nas, {"cat", "/proc/net/packet"});
  std::istringstream in(packet.out);
  std::string line;
  std::getline(in, line);
  int sockets = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string sk, ref, type, proto, iface, running, rmem;
    ls >> sk >> ref >> type >> proto >> iface >> running >> rmem;
    EXPECT_EQ(proto, "0000") << line;
    EXPECT_EQ(rmem, "0") << line;
    ++sockets;
  }
  EXPECT_GE(sockets, 1);
}

TEST_F(LanAgent, TermAndHupEndTheDaemonCleanly) {
  for (int sig : {SIGTERM, SIGHUP}) {
    const pid_t pid = start_daemon();
    EXPECT_EQ(root.read(pidfile()), std::to_string(pid)) << "decimal, no line end";
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_TRUE(wait_for([&] { return !alive(pid); })) << sig;
    EXPECT_FALSE(root.exists(pidfile()));
    EXPECT_NE(log().find("ap_serv_exit() exit ap_servd. code=" + std::to_string(sig) + "\n"), std::string::npos) << log();
    EXPECT_NE(log().find("DeletePidfile()"), std::string::npos);
  }
  // In the foreground the exit status shows: 0 for a stop.
  const pid_t fg = lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, env);
  ASSERT_TRUE(wait_for([&] { return peer({"-c", "0x8040", "-e", "0xC040", "-w", "200"}).code == 0; }));
  kill(fg, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(fg, &status, 0), fg);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LanAgent, ACrashRemovesThePidFileAndFails) {
  const pid_t pid = start_daemon();
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  EXPECT_TRUE(wait_for([&] { return !alive(pid); }));
  EXPECT_FALSE(root.exists(pidfile()));
  EXPECT_NE(log().find("Illigal exit.: sig=11\n"), std::string::npos) << log();

  const pid_t fg = lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, env);
  ASSERT_TRUE(wait_for([&] { return peer({"-c", "0x8040", "-e", "0xC040", "-w", "200"}).code == 0; }));
  kill(fg, SIGILL);
  int status = 0;
  ASSERT_EQ(waitpid(fg, &status, 0), fg);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_NE(log().find("Illigal exit.: sig=4\n"), std::string::npos);
}

TEST_F(LanAgent, ASecondStartIsRefusedWhileTheFirstRuns) {
  const pid_t pid = start_daemon();
  auto again = run_daemon({});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(log().find("already runnging server on eth0\n"), std::string::npos);
  EXPECT_EQ(root.read(pidfile()), std::to_string(pid));
  EXPECT_TRUE(alive(pid));
  kill(pid, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return !alive(pid); }));
}

// The daemon keeps its interface's addresses between requests; when they change
// under it (a DHCP lease, the web interface), the next request already sees the
// new ones: acceptance by the new MAC address, replies from the new addresses.
TEST_F(LanAgent, RepliesFollowTheInterfacesAddressesWhenTheyChange) {
  const pid_t pid = start_daemon();
  EXPECT_EQ(peer({"-t", nas->ip, "-D", nas_mac(), "-c", "0x8040", "-e", "0xC040"}).code, 0);

  const std::string new_mac = "02:00:00:00:07:77", new_ip = "192.168.50.3";
  ASSERT_EQ(lab->exec(*nas, {"ip", "link", "set", "dev", "eth0", "address", new_mac}).code, 0);
  ASSERT_EQ(lab->exec(*nas, {"ip", "addr", "del", nas->ip + "/24", "dev", "eth0"}).code, 0);
  ASSERT_EQ(lab->exec(*nas, {"ip", "addr", "add", new_ip + "/24", "dev", "eth0"}).code, 0);

  // By broadcast (the peer's ARP entry names the old MAC address): the old MAC is
  // another appliance's now; the new one is answered from the new addresses.
  EXPECT_EQ(peer({"-D", nas_mac(), "-c", "0x8040", "-n", "-w", "400"}).code, 0);
  auto r = peer({"-D", new_mac, "-c", "0x8040", "-e", "0xC040"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("reply from=" + new_ip + ":22936 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("conn=" + new_mac), std::string::npos) << r.out;
  kill(pid, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return !alive(pid); }));
}

}  // namespace
