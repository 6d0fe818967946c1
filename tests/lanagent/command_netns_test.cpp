// The one-line command and the format against a real daemon in a namespace: the
// client's "cmd" sequence end to end, a background command keeping the next one
// out until the daemon has reaped it, and the repeated format reply on the real
// clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peer_output.h"

namespace {

using lanagent_test::count_of;
using lanagent_test::result_in;

using Args = std::vector<std::string>;

constexpr char kAdminPassword[] = "adminpw-42";
constexpr char kServicePassword[] = "servpass";
constexpr long long kOk = 0, kRefused = 0xFFFFFFFF;

std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += b;
  }
  return out;
}

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

class CommandNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.51.2/24");
    pc = &lab->add_host("pc", "192.168.51.10/24");
    pc2 = &lab->add_host("pc2", "192.168.51.11/24");
    root.appliance().link_kernel_net();
    root.write("/etc/tavik/info", "workingmode=0\nwg=WORKGROUP\nmy_ipaddress=192.168.51.2\n"
                                  "my_subnetmask=255.255.255.0\n");
    root.write("/bin/hostname", "#!/bin/sh\necho NAS-CMD\n", 0755);
    root.write("/etc/kestrun.conf", "");
    root.write("/etc/shadow", "admin:" + kt::password_hash(kAdminPassword) + ":19000:0:99999:7:::\n", 0600);
    root.write("/etc/lanagent_server.passwd", kt::password_hash(kServicePassword) + "\n", 0600);
    root.fake("/usr/local/bin/create_partition.sh");
    Args env = root.env();
    env.push_back("KESTRUN_LOG_FILE=" + root.path("/var/log/test-syslog"));
    lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-d", "-p", "-i", "eth0"}, env, root.path("/tmp/daemon.out"));
    ASSERT_TRUE(kt::wait_until([&] {
      return peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8040", "-e", "0xC040", "-w", "200"}).code == 0;
    })) << "the daemon does not answer";
  }

  kt::RunResult peer(const kt::NetLab::Host& from, Args args, const char* sub = "send") {
    Args argv{kt::bin("acp_peer"), sub};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(from, argv);
  }
  std::string key() {
    kt::RunResult r = peer(*pc, {"-D", nas->mac, "-C", pc->mac}, "key");
    const size_t at = r.out.find("key=");
    return at == std::string::npos ? "" : r.out.substr(at + 4, 10);
  }
  long long special(int cmd, const std::string& password, const std::string& k) {
    char head[32];
    std::snprintf(head, sizeof head, "%02x00000000000000", cmd);
    kt::RunResult r = peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x80A0", "-x", std::string(head) + std::string(64, '0'),
                                 "-k", k, "-P", "8:" + password, "-e", "0xC0A0"});
    return result_in(r.out, "0xc0a0");
  }
  void authenticate() {
    const std::string k = key();
    ASSERT_EQ(special(13, kServicePassword, k), kOk);
    ASSERT_EQ(special(12, kAdminPassword, k), kOk);
  }
  // An ACPCommand as the client sends it (the text length + 12 bytes); its reply.
  kt::RunResult command(const std::string& text, uint32_t type) {
    const std::string record = le32(static_cast<uint32_t>(text.size())) + le32(type) + text + std::string(4, '\0');
    return peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8A10", "-x", hex(record), "-e", "0xCA10"});
  }
  kt::RunResult client(Args args, const std::string& typed) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*pc, argv, {"KESTRUN_ROOT=" + pc_root.dir(), std::string("LANAGENT_SERVICE_PASSWORD=") + kServicePassword},
                     &typed);
  }
  std::string daemon_out() const { return root.exists("/tmp/daemon.out") ? root.read("/tmp/daemon.out") : ""; }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  const kt::NetLab::Host* pc2 = nullptr;
  kt::SimRoot root, pc_root;
};

TEST_F(CommandNetns, ClientRunsOneCommandAndPrintsItsOutput) {
  const std::string typed = std::string(kAdminPassword) + "\n";
  kt::RunResult r = client({"-c", "cmd", "-H", "NAS-CMD", "-C", "echo from the appliance; echo \"$KESTRUN_ROOT\"\nignored"}, typed);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Enter admin's password -> from the appliance\n" + root.dir() + "\n\n") << r.err;
  EXPECT_EQ(count_of(daemon_out(), "exec3 [echo from the appliance; echo \"$KESTRUN_ROOT\"]"), 1u) << daemon_out();
  EXPECT_EQ(count_of(daemon_out(), "Disable OneCommand"), 1u) << "closed";
  // Verbose: the reply's fields first.
  r = client({"-c", "cmd", "-I", nas->ip, "-v", "-C", "true"}, typed);
  EXPECT_NE(r.out.find("get command reply.\nacph->result=0\nacph->option_size = 25\nacpcp->len=0\n**no message**\n"),
            std::string::npos)
      << r.out;
  // A wrong password ends the sequence at once: nothing runs.
  r = client({"-c", "cmd", "-H", "NAS-CMD", "-C", "echo never"}, "wrong\n");
  EXPECT_EQ(r.out, "Enter admin's password -> Authentication failed!\n");
  EXPECT_EQ(daemon_out().find("echo never"), std::string::npos);
  r = client({"-c", "cmd", "-H", "NAS-NONE", "-C", "true"}, typed);
  EXPECT_NE(r.out.find("Can't find target!\n"), std::string::npos) << r.out;
  // No password in the daemon's output, its log or its packet log.
  const std::string everything =
      daemon_out() + root.read("/var/log/test-syslog") + root.read("/var/log/hq_servpkt.txt");
  EXPECT_EQ(everything.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(everything.find(kServicePassword), std::string::npos);
}

TEST_F(CommandNetns, ABackgroundCommandKeepsTheNextOutUntilReaped) {
  authenticate();
  kt::RunResult r = command("sleep 2", 0);
  EXPECT_EQ(result_in(r.out, "0xca10"), kRefused) << r.out;
  authenticate();
  r = command("echo second", 3);
  EXPECT_EQ(result_in(r.out, "0xca10"), kRefused) << "the first still runs";
  // Once the daemon has reaped it, the next runs (it needs an authentication of its own).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  r = command("echo third", 3);
  EXPECT_EQ(result_in(r.out, "0xca10"), kRefused) << "used up by the refused one";
  authenticate();
  r = command("echo fourth", 3);
  EXPECT_EQ(result_in(r.out, "0xca10"), kOk) << r.out;
  EXPECT_NE(r.out.find("payload=0000000000000000" + hex("fourth\n") + "000000"), std::string::npos) << r.out;
}

// The format reply comes at once and then every 10 seconds, until another
// request arrives (a real wait: the repeats run on the real clock).
TEST_F(CommandNetns, FormatReplyRepeatsUntilTheNextRequest) {
  authenticate();
  const pid_t listener = lab->spawn(*pc, {kt::bin("acp_peer"), "send", "-t", nas->ip, "-D", nas->mac, "-c", "0x8C00",
                                          "-x", std::string(80, '0'), "-w", "25000"},
                                    {}, pc_root.path("/tmp/format.out"));
  std::this_thread::sleep_for(std::chrono::seconds(15));
  EXPECT_EQ(peer(*pc2, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8040", "-e", "0xC040"}).code, 0);
  int status = 0;
  waitpid(listener, &status, 0);
  const std::string out = pc_root.read("/tmp/format.out");
  EXPECT_EQ(count_of(out, "code=0xcc00"), 2u) << out;
  EXPECT_EQ(count_of(out, "result=0x00000000"), 2u) << out;
  EXPECT_EQ(root.fake("/usr/local/bin/create_partition.sh").calls().size(), 1u);
}

}  // namespace
