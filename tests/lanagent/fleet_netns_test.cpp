// A small fleet: forty appliances, each a real daemon over its own simulated
// root in its own network namespace, all on one bridge with the PC. Discover
// must list every one of them, and one run of the client must update them all
// in parallel: one appliance of another product refuses, one stops taking data
// in the middle of the transfer (its firewall drops the connection's packets
// after the first 256 KiB), and the rest install the file.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;

constexpr int kAppliances = 40;
constexpr int kOtherProduct = 5;  // answers with product ID 0x7E52
constexpr int kStalling = 9;      // stops taking data mid-transfer
constexpr char kAdminPassword[] = "fleet-admin-9";
constexpr char kDest[] = "/mnt/data/fw.bin";

std::string name_of(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "fleet-%02d", i);
  return b;
}
std::string ip_of(int i) { return "192.168.61." + std::to_string(i); }

class Fleet : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    pc = &lab->add_host("pc", "192.168.61.250/24");
    const std::string hash = kt::password_hash(kAdminPassword);
    for (int i = 1; i <= kAppliances; ++i) {
      hosts.push_back(&lab->add_host("n" + std::to_string(i), ip_of(i) + "/24"));
      roots.push_back(std::make_unique<kt::SimRoot>());
      kt::SimRoot& root = *roots.back();
      root.appliance().link_kernel_net();
      root.write("/etc/tavik/info", "workingmode=0\nmy_ipaddress=" + ip_of(i) + "\nmy_subnetmask=255.255.255.0\n");
      root.write("/etc/kestrun.conf", "");
      root.write("/etc/shadow", "root:*:19000:0:99999:7:::\nadmin:" + hash + ":19000:0:99999:7:::\n", 0600);
      root.write("/bin/hostname", "#!/bin/sh\necho " + name_of(i) + "\n", 0755);
      if (i == kOtherProduct)
        root.write("/proc/kestrun/firmware", "PRODUCTNAME=KS-4200/R1\nVERSION=1.34\nPRODUCTID=0x00007E52\n");
      for (const char* dir : {"/var/run", "/var/log", "/tmp", "/mnt/data"}) root.mkdir(dir);
      Args env = root.env();
      env.push_back("KESTRUN_LOG_FILE=" + root.path("/var/log/syslog"));
      lab->spawn(*hosts.back(), {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, env);
    }
    // Each daemon answers before the test begins.
    for (const auto* h : hosts) {
      ASSERT_TRUE(kt::wait_until([&] {
        return lab->exec(*pc, {kt::bin("acp_peer"), "send", "-i", "eth0", "-t", h->ip, "-D", h->mac, "-c", "0x8040",
                               "-e", "0xC040", "-w", "300"})
                   .code == 0;
      }, 30000)) << h->ip << " does not answer";
    }
    const kt::RunResult fw = lab->exec(*hosts[kStalling - 1],
                                       {"iptables", "-A", "INPUT", "-p", "tcp", "--dport", "22936", "-m", "connbytes",
                                        "--connbytes", "262144:", "--connbytes-dir", "original", "--connbytes-mode",
                                        "bytes", "-j", "DROP"});
    if (fw.code != 0) GTEST_SKIP() << "iptables with connbytes does not work here: " << fw.err;
  }

  kt::RunResult client(Args args, const std::string* input = nullptr) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*pc, argv, {"KESTRUN_ROOT=" + pc_root.dir()}, input);
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* pc = nullptr;
  std::vector<const kt::NetLab::Host*> hosts;
  std::vector<std::unique_ptr<kt::SimRoot>> roots;
  kt::SimRoot pc_root;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Fleet, DiscoverListsEveryApplianceAndOneRunUpdatesThemAll) {
  pc_root.mkdir("/tmp");
  const kt::RunResult found = client({"-c", "discover", "-s"});
  ASSERT_EQ(found.code, 0) << found.err;
  EXPECT_NE(found.out.find("total:" + std::to_string(kAppliances) + "\n"), std::string::npos) << found.out;
  EXPECT_EQ(found.err.find("lost"), std::string::npos) << found.err;
  const std::string list = pc_root.read("/tmp/list_homarra.txt");
  for (int i = 1; i <= kAppliances; ++i) {
    EXPECT_EQ(count(found.out, " " + name_of(i) + " "), 1u) << name_of(i) << " in\n" << found.out;
    EXPECT_EQ(count(list, "," + name_of(i) + ","), 1u) << name_of(i) << " in\n" << list;
  }

  // A file larger than what the stalling appliance lets through plus what the
  // PC's socket buffers hold.
  std::mt19937 rng(33);
  std::string data(4u << 20, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  pc_root.write("/fw.bin", data);
  std::string targets;
  for (int i = 1; i <= kAppliances; ++i) targets += (i > 1 ? "," : "") + ip_of(i);
  const std::string password = std::string(kAdminPassword) + "\n";
  const kt::RunResult up = client({"-c", "filesend", "-I", targets, "-F", pc_root.path("/fw.bin"), "-D", kDest, "-U",
                                   "7E51", "-P", "-"},
                                  &password);
  // Some installed, some did not: the status of a mixed outcome.
  EXPECT_EQ(up.code, 7) << up.out << up.err;
  EXPECT_NE(up.out.find("filesend /mnt/data/fw.bin: 38 of 40 appliances installed the file\n"), std::string::npos)
      << up.out;
  for (int i = 1; i <= kAppliances; ++i) {
    const std::string who = name_of(i) + " (" + ip_of(i) + "): ";
    const kt::SimRoot& root = *roots[static_cast<size_t>(i - 1)];
    if (i == kOtherProduct) {
      EXPECT_NE(up.out.find("  3  " + who + "the appliance refused the product ID (result 0x80000010)"),
                std::string::npos)
          << up.out;
      EXPECT_FALSE(root.exists(kDest));
    } else if (i == kStalling) {
      EXPECT_NE(up.out.find("  5  " + who + "no answer from the appliance: it took no data for 20 seconds"),
                std::string::npos)
          << up.out;
      EXPECT_FALSE(root.exists(kDest));
    } else {
      // The line when it ended, and the summary's.
      EXPECT_NE(up.out.find("filesend /mnt/data/fw.bin to " + who + "the appliance installed the file"),
                std::string::npos)
          << up.out;
      EXPECT_NE(up.out.find("  0  " + who + "the appliance installed the file (result 0x00000000)"),
                std::string::npos)
          << up.out;
      EXPECT_TRUE(root.exists(kDest) && root.read(kDest) == data) << name_of(i);
    }
  }
}

}  // namespace

namespace {

// Options a fleet update refuses before it sends anything (status 1).
TEST(FleetOptions, RefusedBeforeAnythingIsSent) {
  kt::SimRoot pc;
  pc.write("/fw.bin", "data");
  const struct {
    Args more;
    const char* says;
  } cases[] = {
      {{"-I", "192.168.61.1,192.168.61.2", "-J", "0"}, "-J takes the number of appliances updated at once, 1 to 256"},
      {{"-I", "192.168.61.1", "-I", "192.168.61.2", "-J", "257"}, "-J takes the number"},
      {{"-I", "192.168.61.1,192.168.61.2", "-J", "4x"}, "-J takes the number"},
      {{"--all", "-I", "192.168.61.1"}, "give either -I addresses or --all"},
      {{"--all", "-D", ""}, "set '-D path on the appliance'"},
  };
  for (const auto& c : cases) {
    Args argv{kt::bin("lanagent_client"), "-i", "lo", "-c", "filesend", "-F", pc.path("/fw.bin"), "-D", "/mnt/x"};
    argv.insert(argv.end(), c.more.begin(), c.more.end());
    const kt::RunResult r = pc.run(argv);
    EXPECT_EQ(r.code, 1) << c.says;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
