// The receive loop stays free for everyone, against a real daemon in a
// namespace: a checksum of a huge file runs beside it (and ends with it on
// TERM), and replies to an address that answers no ARP never stall the replies
// to a legitimate PC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peer_output.h"

namespace {

using lanagent_test::result_in;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr long long kRefusedBusy = 0x80000001, kRefused = 0xFFFFFFFF;
constexpr char kAdminPassword[] = "adminpw-7";
constexpr char kServicePassword[] = "servpass";

std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += b;
  }
  return out;
}

// A special record: the sub-command, action 0, the text at byte 8 (40 bytes at least).
std::string special_record(int cmd, const std::string& text) {
  std::string r(8, '\0');
  r[0] = static_cast<char>(cmd);
  r += text;
  r.resize(std::max<size_t>(r.size() + 1, 40), '\0');
  return hex(r);
}

// The children of `pid`, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // A zombie waiting for its new parent is gone as well.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

class LoopNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.52.2/24");
    pc = &lab->add_host("pc", "192.168.52.10/24");
    other = &lab->add_host("other", "192.168.52.11/24");
    root.appliance().link_kernel_net();
    root.write("/etc/tavik/info", "workingmode=0\nmy_ipaddress=192.168.52.2\nmy_subnetmask=255.255.255.0\n");
    root.write("/etc/shadow", "admin:" + kt::password_hash(kAdminPassword) + ":19000:0:99999:7:::\n", 0600);
    root.write("/etc/lanagent_server.passwd", kt::password_hash(kServicePassword) + "\n", 0600);
    daemon = lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, root.env(), root.path("/tmp/daemon.out"));
    ASSERT_TRUE(kt::wait_until([&] { return ping(*pc, 200).code == 0; })) << "the daemon does not answer";
  }
  void TearDown() override {
    if (daemon > 0 && !gone(daemon)) {
      kill(daemon, SIGKILL);
      waitpid(daemon, nullptr, 0);
    }
  }

  kt::RunResult peer(const kt::NetLab::Host& from, Args args, const char* sub = "send") {
    Args argv{kt::bin("acp_peer"), sub};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(from, argv);
  }
  kt::RunResult ping(const kt::NetLab::Host& from, int wait_ms) {
    return peer(from, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8040", "-e", "0xC040", "-w", std::to_string(wait_ms)});
  }
  kt::RunResult checksum(const kt::NetLab::Host& from, const std::string& path, int wait_ms) {
    return peer(from, {"-t", nas->ip, "-D", nas->mac, "-c", "0x80A0", "-x", special_record(66, path), "-e", "0xC0A0",
                       "-w", std::to_string(wait_ms)});
  }

  // The permit and an authentication, for one command from `from`.
  void authenticate(const kt::NetLab::Host& from) {
    const kt::RunResult k = peer(from, {"-D", nas->mac, "-C", from.mac}, "key");
    const size_t at = k.out.find("key=");
    ASSERT_NE(at, std::string::npos) << k.out;
    const std::string key = k.out.substr(at + 4, 10);
    for (auto [cmd, password] : {std::pair{13, kServicePassword}, {12, kAdminPassword}}) {
      const kt::RunResult r = peer(from, {"-t", nas->ip, "-D", nas->mac, "-c", "0x80A0", "-x", special_record(cmd, ""), "-k",
                                          key, "-P", std::string("8:") + password, "-e", "0xC0A0"});
      ASSERT_EQ(result_in(r.out, "0xc0a0"), 0) << cmd << r.out;
    }
  }
  // A one-line command record as the client sends it.
  static std::string command_record(const std::string& text, uint32_t type) {
    std::string r(8, '\0');
    const auto len = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
      r[static_cast<size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xff);
      r[static_cast<size_t>(4 + i)] = static_cast<char>((type >> (8 * i)) & 0xff);
    }
    return hex(r + text + std::string(4, '\0'));
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  const kt::NetLab::Host* other = nullptr;
  kt::SimRoot root, pc_root;
  pid_t daemon = -1;
};

// The reply of a checksum goes to its requester as before: from the daemon's
// port, to the PC's MAC address as the destination id, the sum as the result.
TEST_F(LoopNetns, ChecksumReplyGoesToItsRequester) {
  root.write("/var/tmp/sum", std::string("\x01\x02\x03", 3));
  const kt::RunResult r = checksum(*pc, "/var/tmp/sum", 3000);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(result_in(r.out, "0xc0a0"), 0xFDFB) << r.out;
  EXPECT_NE(r.out.find("reply from=" + nas->ip + ":22936 len=32 header_size=32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("conn=" + nas->mac + " dest=" + pc->mac), std::string::npos) << r.out;
}

// A checksum of 2 TiB (sparse) keeps the daemon reading for many minutes: the
// loop answers others meanwhile, refuses a second checksum, and TERM ends the
// daemon and the reading child within seconds.
TEST_F(LoopNetns, HugeChecksumLeavesTheLoopFreeAndEndsWithTheDaemon) {
  root.write("/var/tmp/huge", "");
  ASSERT_EQ(truncate(root.path("/var/tmp/huge").c_str(), off_t{2} << 40), 0);
  root.write("/var/tmp/sum", std::string("\x01\x02\x03", 3));
  const pid_t asker = lab->spawn(*pc, {kt::bin("acp_peer"), "send", "-t", nas->ip, "-D", nas->mac, "-c", "0x80A0", "-x",
                                       special_record(66, "/var/tmp/huge"), "-w", "20000"},
                                 {}, pc_root.path("/tmp/huge.out"));
  // The request has arrived and the file is being read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const kt::RunResult p = ping(*other, 1000);
  EXPECT_EQ(p.code, 0) << "a ping waits for the checksum: " << p.out;
  const std::vector<pid_t> job = children_of(daemon);
  EXPECT_EQ(job.size(), 1u) << "the checksum's child";
  const kt::RunResult second = checksum(*other, "/var/tmp/sum", 1000);
  EXPECT_EQ(result_in(second.out, "0xc0a0"), kRefusedBusy) << second.out;
  EXPECT_EQ(children_of(daemon), job) << "nothing else started";

  const auto asked = Clock::now();
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  ASSERT_TRUE(kt::wait_until([&] { return waitpid(daemon, nullptr, WNOHANG) == daemon; }, 5000))
      << "TERM does not end the daemon";
  daemon = -1;
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
  for (pid_t child : job) EXPECT_TRUE(kt::wait_until([&] { return gone(child); }, 3000)) << "the job outlives the daemon";
  kill(asker, SIGKILL);
  waitpid(asker, nullptr, 0);
}

// Datagrams from an address no one answers ARP for (24 in 8 seconds, as a
// hostile host can send at will) while a PC pings: every ping is answered
// promptly; before, each such datagram held the loop for 0.8 s.
TEST_F(LoopNetns, SilentAddressesNeverStallOtherReplies) {
  const kt::NetLab::Host& mallory = lab->add_host("mallory", "192.168.52.30/24");
  // The forger knows the appliance's MAC address; no one holds the address it forges.
  lab->exec(mallory, {"ip", "neigh", "replace", nas->ip, "lladdr", nas->mac, "dev", "eth0", "nud", "permanent"});
  for (const char* code : {"0x8040", "0x8042"}) {
    const pid_t forger = lab->spawn(mallory, {kt::bin("acp_peer"), "burst", "-S", "192.168.52.77", "-t", nas->ip, "-D",
                                              nas->mac, "-c", code, "-N", "24", "-g", "330"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const kt::RunResult r = peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8040", "-N", "25", "-g", "250"}, "rtt");
    int status = 0;
    waitpid(forger, &status, 0);
    ASSERT_EQ(r.code, 0) << code << ": pings went unanswered: " << r.out;
    const size_t at = r.out.find("max_us=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::stoll(r.out.substr(at + 7)), 300000) << code << ": " << r.out;
  }
  EXPECT_EQ(ping(*pc, 1000).code, 0);
}

// A command that is waited for runs as long as its sender wants: the loop
// answers others meanwhile, keeps further commands out until it has ended,
// and then sends its output to its requester; TERM ends the command as well.
TEST_F(LoopNetns, WaitedCommandLeavesTheLoopFree) {
  authenticate(*pc);
  const pid_t asker = lab->spawn(*pc, {kt::bin("acp_peer"), "send", "-t", nas->ip, "-D", nas->mac, "-c", "0x8A10", "-x",
                                       command_record("sleep 3; echo done", 3), "-e", "0xCA10", "-w", "10000"},
                                 {}, pc_root.path("/tmp/command.out"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ping(*other, 1000).code, 0) << "a ping waits for the command";
  authenticate(*pc);
  const kt::RunResult second = peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8A10", "-x", command_record("echo no", 3),
                                          "-e", "0xCA10", "-w", "1000"});
  EXPECT_EQ(result_in(second.out, "0xca10"), kRefused) << "one command at a time: " << second.out;
  int status = 0;
  ASSERT_EQ(waitpid(asker, &status, 0), asker);
  const std::string out = pc_root.read("/tmp/command.out");
  EXPECT_EQ(result_in(out, "0xca10"), 0) << out;
  EXPECT_NE(out.find("dest=" + pc->mac + " result=0x00000000 payload=0000000000000000" + hex("done\n") + "000000"),
            std::string::npos)
      << out;

  // A command that would run for ten minutes ends with the daemon.
  authenticate(*pc);
  peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8A10", "-x", command_record("sleep 600", 1), "-w", "300"});
  std::vector<pid_t> job = children_of(daemon);
  ASSERT_EQ(job.size(), 1u);
  const std::vector<pid_t> command = children_of(job[0]);
  ASSERT_EQ(command.size(), 1u) << "the sleep";
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  ASSERT_TRUE(kt::wait_until([&] { return waitpid(daemon, nullptr, WNOHANG) == daemon; }, 5000));
  daemon = -1;
  EXPECT_TRUE(kt::wait_until([&] { return gone(command[0]) && gone(job[0]); }, 3000)) << "the command outlives the daemon";
}

}  // namespace
