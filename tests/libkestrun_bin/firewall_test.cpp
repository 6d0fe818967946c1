// The firewall helper run through kestrun_cmd against a simulated root, with a fake
// iptables that records each rule (the real one judges the rules in
// firewall_netns_test). The fake is always installed and the PATH holds no sbin
// folder, so these tests can never reach the machine's own packet filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const char kUsage[] =
    "\nKESTRUN INC. NAS firewall utility Ver.0.11\n\n"
    "Usage   : firewall [ope]\n\n"
    "Bellows are acceptable operation([ope])\n"
    "  --start      : Start firewall. \n"
    "  --stop       : Stop firewall. (Flush all talbes rules.\n"
    "  --restart    : Restart firewall.\n"
    "  --config     : Specify config file to use.\n"
    "  --def_config : Generate(modify to) default config file.\n"
    "  --ports_list : Show target ports list.\n"
    "  --version    : Show version.\n"
    "  --help       : Show this message.\n"
    "\n";

using Rule = std::vector<std::string>;

// The four rules that close one port on one interface.
std::vector<Rule> closed(int port, const std::string& ifname) {
  const std::string p = std::to_string(port);
  return {{"-A", "INPUT", "-p", "tcp", "--dport", p, "-j", "DROP", "-i", ifname},
          {"-A", "INPUT", "-p", "udp", "--dport", p, "-j", "DROP", "-i", ifname},
          {"-A", "OUTPUT", "-p", "tcp", "--sport", p, "-j", "DROP", "-o", ifname},
          {"-A", "OUTPUT", "-p", "udp", "--sport", p, "-j", "DROP", "-o", ifname}};
}

class Firewall : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.write("/etc/nas_feature", "DEVICE_NETWORK_NUM=2\n");
    iptables = &root.fake("iptables");
  }

  kt::RunResult firewall(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd"), "firewall"};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, {"PATH=" + root.fakebin() + ":/usr/bin:/bin"});
  }

  std::vector<Rule> rules() const {
    std::vector<Rule> out;
    for (const kt::Call& c : iptables->calls()) out.push_back(c.args);
    return out;
  }

  kt::SimRoot root;
  kt::FakeTool* iptables = nullptr;
};

TEST_F(Firewall, OptionsThatOnlyPrint) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  std::string ports =
      "\n----- Service name and ports list -----\n\n"
      "           samba :   137   138   139   445   515\n"
      "           atalk :   548  5353 32773\n"
      "             ftp :    21\n"
      "             nfs :   111  2049\n"
      "            sftp :    22\n"
      "          backup : 22939   873  8873\n"
      "          twonky :  9050  1900  9080\n"
      "          itunes :  3689\n"
      "     lanagentity : 22936\n"
      "         lantern :  3000\n"
      "      bittorrent :  6881  9090\n"
      "     sleepwarden :     9\n"
      "         netdoor :  9000\n"
      "           iscsi :  3260\n"
      "           webui :    80\n"
      "       webui_ssl :   443\n";
  const std::vector<Case> cases = {
      {{}, 255, kUsage},
      {{"--help"}, 255, kUsage},
      {{"-h", "--start"}, 255, kUsage},
      {{"--strat"}, 255, kUsage},
      {{"--version"}, 0, "Ver.0.11\n"},
      {{"-v"}, 0, "Ver.0.11\n"},
      {{"--ports_list"}, 0, ports},
      // Options act where they stand: the list comes before a later --start acts.
      {{"--ports_list", "--start"}, 0, ports},
  };
  for (const Case& c : cases) {
    kt::RunResult r = firewall(c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
  }
  EXPECT_TRUE(rules().empty());
}

TEST_F(Firewall, DefaultConfigHasAFlagPerPort) {
  kt::RunResult r = firewall({"--def_config"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");  // the port count is not printed
  EXPECT_EQ(root.read("/etc/tavik/service_ports"),
            "samba<>1<>1<>;\natalk<>1<>1<>;\nftp<>1<>1<>;\nnfs<>1<>1<>;\nsftp<>1<>1<>;\nbackup<>1<>1<>;\n"
            "twonky<>1<>1<>;\nitunes<>1<>1<>;\nlanagentity<>1<>1<>;\nlantern<>1<>1<>;\nbittorrent<>1<>1<>;\n"
            "sleepwarden<>1<>1<>;\nnetdoor<>1<>1<>;\niscsi<>1<>1<>;\nwebui<>1<>1<>;\nwebui_ssl<>1<>1<>;\n");

  // Applied as it is, it closes nothing.
  r = firewall({"--start"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(rules(), std::vector<Rule>{{"-F"}});
  EXPECT_NE(r.out.find("               samba |      |      | \n"), std::string::npos) << r.out;

  root.remove("/etc/tavik");
  root.write("/etc/tavik", "a file where the folder belongs\n");
  r = firewall({"--def_config"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "Can't open config file(/etc/tavik/service_ports)\n");
}

TEST_F(Firewall, ClosesServicesPerInterface) {
  // "0;" at the end of a line closes the last interface; a name outside the table
  // gets its column and nothing more.
  root.write("/etc/tavik/service_ports",
             "samba<>1<>0;\n"
             "ftp<>0<>1<>;\n"
             "gopher<>0<>0;\n"
             "webui<>off<>00;\n"
             "sleepwarden<>0<>0;\n");
  kt::RunResult r = firewall({"--stop", "--start"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "               samba |      |   D  | \n"
            "                 ftp |   D  |      | \n"
            "              gopher |                webui |      |      | \n"
            "         sleepwarden |   D  |   D  | \n");
  std::vector<Rule> want{{"-F"}};
  for (int port : {137, 138, 139, 445, 515})
    for (Rule& rule : closed(port, "eth1")) want.push_back(rule);
  for (Rule& rule : closed(21, "eth0")) want.push_back(rule);
  for (Rule& rule : closed(9, "eth0")) want.push_back(rule);
  for (Rule& rule : closed(9, "eth1")) want.push_back(rule);
  EXPECT_EQ(rules(), want);
}

TEST_F(Firewall, BondCountsTheFirstFlagOnly) {
  root.write("/etc/tavik/info", root.read("/etc/tavik/info") + "enet_port_trunk_group_1_members=eth0,eth1\n");
  root.write("/etc/tavik/service_ports", "samba<>1<>0;\nftp<>0<>1;\n");
  kt::RunResult r = firewall({"--restart"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "               samba |      | \n                 ftp |   D  | \n");
  std::vector<Rule> want{{"-F"}};
  for (Rule& rule : closed(21, "bond0")) want.push_back(rule);
  EXPECT_EQ(rules(), want);
}

TEST_F(Firewall, ChoosesTheListFile) {
  const std::string own = root.path("/var/own_ports");
  kt::write_text(own, "nfs<>0<>1;\n");
  root.write("/etc/tavik/service_ports", "iscsi<>0<>1;\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<Rule> rules;
  };
  std::vector<Rule> nfs{{"-F"}};
  for (int port : {111, 2049})
    for (Rule& rule : closed(port, "eth0")) nfs.push_back(rule);
  std::vector<Rule> iscsi{{"-F"}};
  for (Rule& rule : closed(3260, "eth0")) iscsi.push_back(rule);
  const std::string missing = "Requested config file is not exist! Using default config ... \n";
  const std::vector<Case> cases = {
      {{"--start", "--config", own}, "                 nfs |   D  |      | \n", nfs},
      {{"--config=" + own, "--restart"}, "                 nfs |   D  |      | \n", nfs},
      {{"--start"}, "               iscsi |   D  |      | \n", iscsi},
      {{"--start", "--config", own + ".none"}, missing + "               iscsi |   D  |      | \n", iscsi},
      {{"--start", "--config", root.path("/etc")}, missing + "               iscsi |   D  |      | \n", iscsi},
      {{"--start", "--config", "/" + std::string(1024, 'x')}, "Can't find valid config file!\n", {{"-F"}}},
      // The last of start, stop and restart counts.
      {{"--start", "--stop"}, "", {{"-F"}}},
      // Without one of them nothing is done.
      {{"--config", own}, "", {}},
  };
  for (const Case& c : cases) {
    kt::RunResult r = firewall(c.args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(rules(), c.rules) << ::testing::PrintToString(c.args);
    root.remove("/.fake/iptables");  // a fresh record for the next case
    root.mkdir("/.fake/iptables");
  }

  root.remove("/etc/tavik/service_ports");
  kt::RunResult r = firewall({"--start", "--config", own + ".none"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, missing + "Default config file is not exist!\nCan't find valid config file!\n");
  EXPECT_EQ(rules(), std::vector<Rule>{{"-F"}});
}

}  // namespace
