// The firewall helper with the real iptables, only ever inside a network
// namespace this test makes: the rules it leaves are read back with
// `iptables -S`, and real connections show what a closed interface lets through.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const char kPolicies[] = "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n";

// What `iptables -S` lists for the ports closed on an interface.
std::string listed(const std::vector<int>& ports, const std::string& ifname) {
  std::string in;
  std::string out;
  for (int port : ports) {
    const std::string p = std::to_string(port);
    for (const char* proto : {"tcp", "udp"}) {
      const std::string match = std::string(" -p ") + proto + " -m " + proto;
      in += "-A INPUT -i " + ifname + match + " --dport " + p + " -j DROP\n";
      out += "-A OUTPUT -o " + ifname + match + " --sport " + p + " -j DROP\n";
    }
  }
  return kPolicies + in + out;
}

class FirewallNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    if (kt::run({"sh", "-c", "command -v iptables || ls /usr/sbin/iptables"}).code != 0)
      GTEST_SKIP() << "iptables not installed";
    lab = std::make_unique<kt::NetLab>();
    // eth1 comes only where a test needs it: on the same switch it would answer
    // for eth0's address too, and the PC's packets could arrive through it.
    nas = &lab->add_host("nas", "192.168.62.2/24", "eth0");
    pc = &lab->add_host("pc", "192.168.62.10/24", "eth0");
    root.appliance();
    root.write("/etc/nas_feature", "DEVICE_NETWORK_NUM=2\n");
  }

  // kestrun_cmd firewall in the appliance's namespace, with the real iptables.
  kt::RunResult firewall(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd"), "firewall"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*nas, argv, {"KESTRUN_ROOT=" + root.dir(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }
  std::string rules() { return lab->exec(*nas, {"iptables", "-S"}).out; }

  // Whether a TCP connection from the host to the address and port is made.
  bool connects(const kt::NetLab::Host& from, const std::string& ip, int port) {
    return lab->exec(from, {"nc", "-z", "-w", "1", ip, std::to_string(port)}).code == 0;
  }

  kt::SimRoot root;
  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
};

TEST_F(FirewallNetns, RulesCloseServicesPerInterface) {
  lab->add_interface(*nas, "eth1", "10.62.0.2/24");
  root.write("/etc/tavik/service_ports", "samba<>1<>0;\nftp<>1<>1<>;\n");
  kt::RunResult r = firewall({"--start"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "               samba |      |   D  | \n                 ftp |      |      | \n");
  const std::string samba_eth1 = listed({137, 138, 139, 445, 515}, "eth1");
  EXPECT_EQ(rules(), samba_eth1);

  // A restart replaces the rules; a stop removes them.
  ASSERT_EQ(firewall({"--restart"}).code, 0);
  EXPECT_EQ(rules(), samba_eth1);
  root.write("/etc/tavik/service_ports", "samba<>1<>1;\nwebui_ssl<>0<>1;\n");
  ASSERT_EQ(firewall({"--restart"}).code, 0);
  EXPECT_EQ(rules(), listed({443}, "eth0"));
  ASSERT_EQ(firewall({"--stop"}).code, 0);
  EXPECT_EQ(rules(), kPolicies);
}

TEST_F(FirewallNetns, BondedPortsCloseOnTheBond) {
  root.write("/etc/tavik/info", root.read("/etc/tavik/info") + "enet_port_trunk_group_1_members=eth0,eth1\n");
  root.write("/etc/tavik/service_ports", "samba<>1<>0;\nbackup<>0<>1;\n");
  ASSERT_EQ(firewall({"--start"}).code, 0);
  EXPECT_EQ(rules(), listed({22939, 873, 8873}, "bond0"));
}

TEST_F(FirewallNetns, AClosedServiceLeavesTheAppliancesOwnClientsAlone) {
  lab->spawn(*nas, {"nc", "-lk", "80"});
  lab->spawn(*pc, {"nc", "-lk", "80"});
  ASSERT_TRUE(kt::wait_until([&] { return connects(*pc, "192.168.62.2", 80); }));
  ASSERT_TRUE(kt::wait_until([&] { return connects(*nas, "192.168.62.10", 80); }));

  root.write("/etc/tavik/service_ports", "webui<>0<>1;\n");
  ASSERT_EQ(firewall({"--start"}).code, 0);
  // The web interface is closed to the PC on eth0 ...
  EXPECT_FALSE(connects(*pc, "192.168.62.2", 80));
  // ... while the appliance still reaches a web server on that side.
  EXPECT_TRUE(connects(*nas, "192.168.62.10", 80));
}

}  // namespace
