// The SNMP agent's configuration as a real agent reads it: confsmith runs in the
// agent's network namespace (where it reads the ports' addresses), snmpd serves
// the file there, and snmpget asks from client namespaces inside and outside the
// networks the settings allow. A UDP listener at the trap sink receives the
// agent's start trap. Everything lives in namespaces the test makes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr char kSysDescr[] = "KESTRUN KS-4200 KS-4200/R1 Ver.1.20 (2026/01/15)";
constexpr char kConf[] = "/usr/local/share/snmp/snmpd.conf";

// A file's text, "" while it does not exist.
std::string text_of(const std::string& path) { return access(path.c_str(), F_OK) == 0 ? kt::read_text(path) : ""; }

class SnmpAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    if (kt::run({"snmpd", "-v"}).code == 127 || kt::run({"snmpget", "-V"}).code == 127)
      GTEST_SKIP() << "snmpd or snmpget missing: scripts/setup-deps installs snmpd and snmp";
    lab = std::make_unique<kt::NetLab>();
    agent = &lab->add_host("agent", "192.168.60.2/24");
    lab->add_interface(*agent, "eth1", "192.168.61.2/24");
    in0 = &lab->add_host("in0", "192.168.60.10/24");
    out1 = &lab->add_host("out1", "192.168.61.10/24");
    h62 = &lab->add_host("h62", "192.168.62.5/24");
    n63 = &lab->add_host("n63", "192.168.63.40/24");
    sink = &lab->add_host("sink", "192.168.60.20/24");
    // The extra networks reach the agent's first port and back.
    for (const char* net : {"192.168.62.0/24", "192.168.63.0/24"}) ip(*agent, {"route", "add", net, "dev", "eth0"});
    for (const kt::NetLab::Host* h : {h62, n63}) ip(*h, {"route", "add", "192.168.60.0/24", "dev", "eth0"});
    ip(*h62, {"addr", "add", "192.168.62.6/24", "dev", "eth0"});

    root.write("/etc/nas_feature", "SERIES_NAME=\"Homarra\"\nDEVICE_NETWORK_NUM=2\n");
    root.write("/proc/sys/kernel/hostname", "nas-one\n");
    root.write("/etc/tavik/info", "hostname=nas-one\ncodepage=CP1252\n");
    root.write("/proc/kestrun/firmware", "SERIES=KS-4200\nPRODUCTNAME=KS-4200/R1(B)\nVERSION=1.20\n");
    root.write("/etc/homarra_release", "VERSION=1.20\nBUILDDATE=2026/01/15\n");
    root.mkdir("/usr/local/share/snmp");
    root.mkdir("/agent");
  }

  void ip(const kt::NetLab::Host& h, std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    const kt::RunResult r = lab->exec(h, args);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // Generates the file inside the agent's namespace and starts snmpd on it.
  void start(const std::string& settings) {
    root.write("/etc/tavik/snmp", settings);
    std::vector<std::string> env = root.env();
    env.push_back("KESTRUN_LOG_FILE=" + root.path("/syslog"));
    const kt::RunResult r = lab->exec(*agent, {kt::bin("confsmith"), "-c", "snmp"}, env);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find(std::string("file:") + kConf + "\n"), std::string::npos) << r.out;
    const std::string tmp = root.path("/agent");
    log = tmp + "/snmpd.log";
    lab->spawn(*agent,
               {"snmpd", "-f", "-Lo", "-C", "-c", root.path(kConf), "-x", "unix:" + tmp + "/agentx", "-p",
                tmp + "/pid"},
               {"SNMP_PERSISTENT_DIR=" + tmp, "MIBDIRS="}, log);
    ASSERT_TRUE(kt::wait_until([&] { return text_of(log).find("NET-SNMP version") != std::string::npos; }))
        << text_of(log);
  }

  // The agent's answer to a sysDescr query, or "" when none came.
  std::string ask(const kt::NetLab::Host& from, const std::string& to, const std::string& community,
                  const std::string& source = "") {
    std::vector<std::string> argv{"snmpget", "-On", "-v2c", "-c", community, "-t", "1", "-r", "0"};
    if (!source.empty()) argv.push_back("--clientaddr=" + source);
    argv.push_back(to);
    argv.push_back(".1.3.6.1.2.1.1.1.0");
    const kt::RunResult r = lab->exec(from, argv, {"MIBDIRS=", "SNMPCONFPATH=" + root.path("/agent")});
    if (r.code != 0) {
      EXPECT_NE(r.err.find("Timeout"), std::string::npos) << "refused otherwise than by silence: " << r.err;
      return "";
    }
    return r.out;
  }

  std::string answer() const { return std::string(".1.3.6.1.2.1.1.1.0 = STRING: \"") + kSysDescr + "\"\n"; }

  // snmpd's own noise: nothing but the unknown locale line.
  void expect_quiet_agent() {
    const std::string text = text_of(log);
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    size_t pos = 0;
    while ((pos = text.find("Warning", pos)) != std::string::npos) {
      const size_t end = text.find('\n', pos);
      EXPECT_EQ(text.substr(pos, end - pos), "Warning: Unknown token: locale.") << text;
      pos = end;
    }
  }

  kt::SimRoot root;
  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host *agent = nullptr, *in0 = nullptr, *out1 = nullptr, *h62 = nullptr, *n63 = nullptr,
                         *sink = nullptr;
  std::string log;
};

TEST_F(SnmpAgent, AnswersExactlyTheAllowedNetworksAndSendsItsStartTrap) {
  const std::string traps = root.path("/agent/traps");
  lab->spawn(*sink, {"socat", "-u", "UDP4-RECV:162", "OPEN:" + traps + ",creat,append"});
  root.write(kConf, "old\n", 0644);
  start(
      "community_name=\"s3cret-ro\"\n"
      "trap_notify=on\n"
      "trap_notify_ip_1=192.168.60.20\n"
      "trap_notify_community_name_1='trapcom'\n"
      "trap_notify_ip_2=300.1.1.1\n"
      "trap_notify_community_name_2=never\n"
      "use_local_access_control=1\n"
      "eth0_local_access=enable\n"
      "eth1_local_access=disable\n"
      "use_ipbase_access_control=on\n"
      "acceptable_ipaddr_1=192.168.62.5\n"
      "acceptable_ipaddr_2=192.168.63.0\n"
      "acceptable_netmask_2=255.255.255.0\n");
  EXPECT_EQ(root.read(kConf),
            "# First, map the community name (COMMUNITY) into a security name\n"
            "#       sec.name  source          community\n"
            "com2sec local localhost inhouse\n"
            "com2sec network0 192.168.60.0/24 s3cret-ro\n"
            "\n"
            "# Second, map the security names into group names:\n"
            "#               sec.model  sec.name\n"
            "group MyROGroup v1\tnetwork0\ngroup MyROGroup v2c\tnetwork0\ngroup MyROGroup usm\tnetwork0\n"
            "\n"
            "# Additional acceptable network information.\n"
            "com2sec network11 192.168.63.0/255.255.255.0 s3cret-ro\n"
            "com2sec network12 192.168.62.5 s3cret-ro\n"
            "\n"
            "group MyROGroup v1\tnetwork11\ngroup MyROGroup v2c\tnetwork11\ngroup MyROGroup usm\tnetwork11\n"
            "group MyROGroup v1\tnetwork12\ngroup MyROGroup v2c\tnetwork12\ngroup MyROGroup usm\tnetwork12\n"
            "\n"
            "trapcommunity trapcom\n"
            "trap2sink 192.168.60.20 trapcom\n"
            "\n"
            "# Third, create a view for us to let the groups have rights to:\n"
            "#           incl/excl subtree                          mask\n"
            "view all\tincluded .1\t80\n"
            "\n"
            "# Finally, grant the 2 groups access to the 1 view with different\n"
            "# write permissions:\n"
            "#                context sec.model sec.level match  read   write  notif\n"
            "access MyROGroup \"\"\tany\tnoauth\texact\tall\tnone\tnone\n"
            "access MyRWGroup \"\"\tany\tnoauth\texact\tall\tall\tnone\n"
            "\n"
            "# for lldpd settings\n"
            "master agentx\n"
            "\n"
            "sysDescr KESTRUN KS-4200 KS-4200/R1 Ver.1.20 (2026/01/15)\n"
            "locale CP1252\n");
  struct stat st {};
  ASSERT_EQ(stat(root.path(kConf).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the communities are secrets";

  EXPECT_EQ(ask(*in0, "192.168.60.2", "s3cret-ro"), answer());
  EXPECT_EQ(ask(*h62, "192.168.60.2", "s3cret-ro"), answer());
  EXPECT_EQ(ask(*n63, "192.168.60.2", "s3cret-ro"), answer());
  // Outside: the disabled port's network, a neighbour of the allowed host, a
  // wrong community.
  EXPECT_EQ(ask(*out1, "192.168.61.2", "s3cret-ro"), "");
  EXPECT_EQ(ask(*h62, "192.168.60.2", "s3cret-ro", "192.168.62.6"), "");
  EXPECT_EQ(ask(*in0, "192.168.60.2", "public"), "");
  EXPECT_EQ(ask(*in0, "192.168.60.2", "trapcom"), "");

  EXPECT_TRUE(kt::wait_until([&] { return text_of(traps).find("trapcom") != std::string::npos; }, 5000))
      << "no start trap with the sink's community reached the sink";
  expect_quiet_agent();
}

TEST_F(SnmpAgent, OpenModeUsesTheDefaultCommunity) {
  start("community_name=\n");
  EXPECT_NE(root.read(kConf).find("com2sec network0 default public\n"), std::string::npos);
  EXPECT_EQ(ask(*out1, "192.168.61.2", "public"), answer());
  EXPECT_EQ(ask(*in0, "192.168.60.2", "public"), answer());
  EXPECT_EQ(ask(*in0, "192.168.60.2", "s3cret-ro"), "");
  expect_quiet_agent();
}

// A community with a blank would be read as its first word: the agent answers
// no one rather than that word, and the trap line that would be refused goes.
TEST_F(SnmpAgent, CommunityWithABlankIsLeftOut) {
  start("community_name=pub lic\ntrap_notify=on\ntrap_notify_ip_1=192.168.60.20\n"
        "trap_notify_community_name_1=trap com\n");
  const std::string conf = root.read(kConf);
  EXPECT_EQ(conf.find("pub"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("trap2sink"), std::string::npos) << conf;
  EXPECT_EQ(ask(*in0, "192.168.60.2", "pub"), "");
  EXPECT_EQ(ask(*in0, "192.168.60.2", "public"), "");
  const std::string syslog = text_of(root.path("/syslog"));
  EXPECT_NE(syslog.find("com2sec lines left out of /usr/local/share/snmp/snmpd.conf"), std::string::npos) << syslog;
  EXPECT_NE(syslog.find("trap sink 192.168.60.20 lines left out"), std::string::npos) << syslog;
  expect_quiet_agent();
}

// The agent reads a backslash in a community word as an escape: written as
// stored, pub\lic would be answered as "public". Doubled, it is answered
// under its own name only. A trap community with a backslash is left out with
// its lines.
TEST_F(SnmpAgent, CommunityWithABackslashIsAnsweredUnderItsOwnName) {
  start("community_name=pub\\lic\ntrap_notify=on\ntrap_notify_ip_1=192.168.60.20\n"
        "trap_notify_community_name_1=tr\\ap\n");
  const std::string conf = root.read(kConf);
  EXPECT_NE(conf.find("com2sec network0 default pub\\\\lic\n"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("trap"), std::string::npos) << conf;
  EXPECT_EQ(ask(*in0, "192.168.60.2", "pub\\lic"), answer());
  EXPECT_EQ(ask(*in0, "192.168.60.2", "public"), "");
  const std::string syslog = text_of(root.path("/syslog"));
  EXPECT_NE(syslog.find("trap sink 192.168.60.20 lines left out of /usr/local/share/snmp/snmpd.conf: the community "
                        "holds a backslash"),
            std::string::npos)
      << syslog;
  expect_quiet_agent();
}

}  // namespace
