// Two appliances and two PCs on one bridge: the client's discover, target search,
// interface queries and authenticated changes against real daemons, and the
// daemon's refusals as the test peer sees them. Appliance A runs on the real
// clock; appliance B on a test clock, for the key expiry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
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

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Appliance {
  std::string name;
  const kt::NetLab::Host* host = nullptr;
  std::unique_ptr<kt::SimRoot> root;
  std::string clock;  // the test clock's file, or empty
  std::string out() const { return root->exists("/tmp/daemon.out") ? root->read("/tmp/daemon.out") : ""; }
  std::string mac() const { return host->mac; }
};

class LanAgentAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    a.host = &lab->add_host("nas-a", "192.168.50.2/24");
    b.host = &lab->add_host("nas-b", "192.168.50.3/24");
    pc = &lab->add_host("pc", "192.168.50.10/24");
    pc2 = &lab->add_host("pc2", "192.168.50.11/24");
    a.name = "NAS-A";
    b.name = "NAS-B";
    b.clock = "set";
    for (Appliance* x : {&a, &b}) start(*x);
  }

  void start(Appliance& x) {
    x.root = std::make_unique<kt::SimRoot>();
    kt::SimRoot& r = *x.root;
    r.appliance().link_kernel_net();
    r.write("/etc/tavik/info", "workingmode=0\nwg=WORKGROUP\nmy_ipaddress=" + x.host->ip +
                                   "\nmy_subnetmask=255.255.255.0\nenet_port_1_ip_address=" + x.host->ip +
                                   "\nmy_dns1=192.168.50.1\n");
    r.write("/bin/hostname", "#!/bin/sh\necho " + x.name + "\n", 0755);
    r.write("/etc/kestrun.conf", "");
    r.write("/etc/shadow",
            "root:*:19000:0:99999:7:::\nadmin:" + kt::password_hash(kAdminPassword) + ":19000:0:99999:7:::\n",
            0600);
    r.write("/etc/lanagent_server.passwd", kt::password_hash(kServicePassword) + "\n", 0600);
    // Networking applies the stored address to the interface, as the real script
    // does; the environment it ran with is kept.
    r.fake("/etc/init.d/networking.sh")
        .action("env > \"$rec/call.$n/env\"\n"
                "ip=$(sed -n 's/^my_ipaddress=//p' \"$KESTRUN_ROOT/etc/tavik/info\")\n"
                "case $ip in ''|dhcp) ;; *) ip addr flush dev eth0; ip addr add \"$ip/24\" dev eth0 ;; esac\n");
    r.fake("/etc/init.d/smb.sh");
    r.fake("/etc/init.d/atalk.sh");
    r.fake("/sbin/dhcpcd");
    r.fake("ifconfig");
    r.fake("/usr/local/bin/create_partition.sh");
    // The account tool on the tree's own shadow file, so that a password change
    // takes effect for the daemon's next check.
    r.fake("chpasswd").action(
        "IFS=: read -r user pw\n"
        "printf 'admin:%s:19000:0:99999:7:::\\n' \"$(printf %s \"$pw\" | openssl passwd -6 -stdin)\" "
        "> \"$KESTRUN_ROOT/etc/shadow\"\n");
    Args env = r.env();
    env.push_back("KESTRUN_LOG_FILE=" + r.path("/var/log/test-syslog"));
    if (!x.clock.empty()) {
      x.clock = r.path("/.clock");
      set_clock(x, std::time(nullptr));
      env.push_back("KESTRUN_CLOCK_FILE=" + x.clock);
    }
    lab->spawn(*x.host, {kt::bin("lanagent_server"), "-f", "-d", "-p", "-i", "eth0"}, env, r.path("/tmp/daemon.out"));
    ASSERT_TRUE(kt::wait_until(
        [&] { return peer(*pc, {"-t", x.host->ip, "-D", x.mac(), "-c", "0x8040", "-e", "0xC040", "-w", "200"}).code == 0; }))
        << x.name << " does not answer";
  }

  void set_clock(const Appliance& x, int64_t t) { kt::write_text(x.clock, std::to_string(t) + "\n"); }
  int64_t clock_of(const Appliance& x) { return std::stoll(kt::read_text(x.clock)); }

  kt::RunResult peer(const kt::NetLab::Host& from, Args args, const char* sub = "send") {
    Args argv{kt::bin("acp_peer"), sub};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(from, argv);
  }

  // The connection key appliance x holds for `conn`.
  std::string key(const Appliance& x, const std::string& conn) {
    kt::RunResult r = peer(*pc, {"-D", x.mac(), "-C", conn}, "key");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const size_t at = r.out.find("key=");
    return at == std::string::npos ? "" : r.out.substr(at + 4, 10);
  }

  // A special command to appliance x; its reply's result.
  long long special(const Appliance& x, const kt::NetLab::Host& from, const std::string& conn, int cmd, int action,
                    const std::string& password, const std::string& with_key) {
    char head[32];
    std::snprintf(head, sizeof head, "%02x000000%02x000000", cmd, action);
    kt::RunResult r = peer(from, {"-t", x.host->ip, "-D", x.mac(), "-C", conn, "-c", "0x80A0", "-x",
                                  std::string(head) + std::string(64, '0'), "-k", with_key, "-P", "8:" + password,
                                  "-e", "0xC0A0"});
    return result_in(r.out, "0xc0a0");
  }

  kt::RunResult client(Args args, const kt::NetLab::Host* from = nullptr, kt::SimRoot* from_root = nullptr,
                       const std::string* input = nullptr, const std::string& service_password = kServicePassword) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    kt::SimRoot& r = from_root != nullptr ? *from_root : pc_root;
    Args env{"KESTRUN_ROOT=" + r.dir(), "LANAGENT_SERVICE_PASSWORD=" + service_password};
    return lab->exec(from != nullptr ? *from : *pc, argv, env, input);
  }

  // The list file line of an appliance, without its count.
  static std::string listed(const std::string& list, const std::string& name) {
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line))
      if (line.find("," + name + ",") != std::string::npos) return line.substr(line.find(':'));
    return "";
  }

  std::unique_ptr<kt::NetLab> lab;
  Appliance a, b;
  const kt::NetLab::Host* pc = nullptr;
  const kt::NetLab::Host* pc2 = nullptr;
  kt::SimRoot pc_root, pc2_root;
};

TEST_F(LanAgentAuth, DiscoverListsBothAppliancesWhileAnotherPcDiscoversToo) {
  // The second PC's discover runs at the same time: replies addressed to it
  // reach the first PC's socket as well and must not end its wait.
  const pid_t other = lab->spawn(*pc2, {kt::bin("lanagent_client"), "-i", "eth0", "-c", "discover", "-s"},
                                 {"KESTRUN_ROOT=" + pc2_root.dir()}, pc2_root.path("/tmp/out"));
  kt::RunResult r = client({"-c", "discover", "-s"});
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_EQ(r.code, 0);
  for (const std::string& out : {r.out, pc2_root.read("/tmp/out")}) {
    EXPECT_NE(out.find("total:2\n"), std::string::npos) << out;
    for (const Appliance* x : {&a, &b}) {
      char line[160];
      std::snprintf(line, sizeof line, " %16s %25s %4x %16s %16s %s\n", x->name.c_str(), "KS-4200/R1", 0x7E51,
                    x->host->ip.c_str(), "255.255.255.0", upper(x->mac()).c_str());
      EXPECT_NE(out.find(line), std::string::npos) << out << "\nwanted:" << line;
    }
  }
  const std::string list = pc_root.read("/tmp/list_homarra.txt");
  EXPECT_EQ(count_of(list, "\n"), 2u) << list;
  EXPECT_EQ(listed(list, "NAS-A"), ":7e51,    192.168.50.2,   255.255.255.0,   192.168.50.1,         0.0.0.0, 0,NAS-A,KS-4200/R1");

  // Filters: a product ID that no appliance has lists nothing.
  kt::RunResult none = client({"-c", "discover", "-p", "3006"});
  EXPECT_NE(none.out.find("total:0\n"), std::string::npos) << none.out;
}

TEST_F(LanAgentAuth, SearchesByNameMacAndAddressPickTheRightAppliance) {
  const std::string opened = "Enable OneCommand : MAC=" + upper(pc->mac);
  struct Case {
    Args select;
    const Appliance* target;
  } cases[] = {{{"-H", "NAS-B"}, &b},
               {{"-M", a.mac()}, &a},
               {{"-I", b.host->ip}, &b},
               // Any one condition picks: an address nobody has does not hide a MAC that answers.
               {{"-I", "192.168.50.99", "-M", a.mac()}, &a}};
  for (const Case& c : cases) {
    const size_t before_a = count_of(a.out(), opened), before_b = count_of(b.out(), opened);
    Args args{"-c", "try_auth", "-P", kAdminPassword, "-v"};
    args.insert(args.end(), c.select.begin(), c.select.end());
    kt::RunResult r = client(args);
    EXPECT_NE(r.out.find("matched target found!\nresult=0\n"), std::string::npos) << c.select[1] << r.out;
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
    const Appliance* other = c.target == &a ? &b : &a;
    EXPECT_EQ(count_of(c.target->out(), opened), (c.target == &a ? before_a : before_b) + 1) << c.select[1];
    EXPECT_EQ(count_of(other->out(), opened), other == &a ? before_a : before_b) << c.select[1];
  }
  // The admin password from standard input instead of the command line.
  const std::string typed = std::string(kAdminPassword) + "\n";
  kt::RunResult r = client({"-c", "try_auth", "-H", "NAS-A", "-P", "-", "-v"}, nullptr, nullptr, &typed);
  EXPECT_NE(r.out.find("result=0\n"), std::string::npos) << r.out;
  // Wrong passwords.
  r = client({"-c", "try_auth", "-H", "NAS-A", "-P", "not-it"});
  EXPECT_EQ(r.out, "failed to one line command!\n");
  r = client({"-c", "try_auth", "-H", "NAS-A", "-P", kAdminPassword}, nullptr, nullptr, nullptr, "not-it");
  EXPECT_EQ(r.out, "Can't parmit 1 line command!\n");
  r = client({"-c", "try_auth", "-H", "NAS-A", "-P", std::string(33, 'x')});
  EXPECT_NE(r.out.find("a password is at most 32 characters"), std::string::npos) << r.out;
  // Nobody by that name.
  r = client({"-c", "try_auth", "-H", "NAS-C", "-P", kAdminPassword});
  EXPECT_NE(r.out.find("Can't find target!\n"), std::string::npos) << r.out;
}

TEST_F(LanAgentAuth, InterfaceInformation) {
  kt::RunResult r = client({"-c", "get_if_info"});
  EXPECT_TRUE(r.out == "len=96\nif_count=2\npkt_ver=0x00010000\nname=lo\nname=eth0\n" ||
              r.out == "len=96\nif_count=2\npkt_ver=0x00010000\nname=eth0\nname=lo\n")
      << r.out;
  // Both appliances answer the broadcast; the first reply is printed.
  r = client({"-c", "get_if_info_detail"});
  bool one_of_them = false;
  for (const Appliance* x : {&a, &b})
    one_of_them |= r.out == "pkt_ver=0x00010001\nlen=152\nip_count=1\nEnabled\nMAC : " + upper(x->mac()) +
                               "\nmethod[0] : static\nIP[0] : " + x->host->ip +
                               "\nMASK[0] : 255.255.255.0\nerr_status : none\n";
  EXPECT_TRUE(one_of_them) << r.out;
  r = client({"-c", "get_if_info_detail", "-C", "lo"});
  EXPECT_NE(r.out.find("method[0] : dhcp\nIP[0] : 127.0.0.1\nMASK[0] : 255.0.0.0\n"), std::string::npos) << r.out;
  r = client({"-c", "get_if_info_detail", "-C", "eth9"});
  EXPECT_EQ(r.out, "failed\n");
}

TEST_F(LanAgentAuth, PermitTryAuthChangeCloseThenDiscoverShowsTheNewSettings) {
  kt::RunResult r = client({"-c", "change_ip_if_set", "-H", "NAS-A", "-P", kAdminPassword, "-g", "eth0", "-G",
                            "192.168.50.77", "-R", "192.168.50.53"});
  EXPECT_EQ(r.out.substr(r.out.find("set Fixed.")),
            "set Fixed.\n FLAG_CHANGE_IP 3232248397\n FLAG_CHANGE_DNS1 3232248373\n\nCHANGE IP interface name set\n");
  const std::string info = a.root->read("/etc/tavik/info");
  EXPECT_NE(info.find("my_ipaddress=192.168.50.77\n"), std::string::npos) << info;
  EXPECT_NE(info.find("my_dns1=192.168.50.53\n"), std::string::npos) << info;
  const auto restarts = a.root->fake("/etc/init.d/networking.sh").calls();
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].args, Args{"restart"});
  EXPECT_NE(a.root->read("/.fake/_etc_init.d_networking.sh/call.1/env").find("FROM_SERVER=1\n"), std::string::npos);
  EXPECT_EQ(count_of(a.out(), "Disable OneCommand"), 1u) << "closed at the new address";

  r = client({"-c", "discover"});
  EXPECT_EQ(listed(pc_root.read("/tmp/list_homarra.txt"), "NAS-A"),
            ":7e51,   192.168.50.77,   255.255.255.0,  192.168.50.53,         0.0.0.0, 0,NAS-A,KS-4200/R1");

  // To DHCP (more than two seconds after the last change: the discover waited four).
  r = client({"-c", "change_ip", "-H", "NAS-A", "-P", kAdminPassword});
  EXPECT_EQ(r.out, "CHANGE IP\n");
  const auto released = a.root->fake("/sbin/dhcpcd").calls();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args, (Args{"-D", "-t", "10", "eth0", "-k"}));
  r = client({"-c", "discover"});
  EXPECT_EQ(listed(pc_root.read("/tmp/list_homarra.txt"), "NAS-A"),
            ":7e51,   192.168.50.77,   255.255.255.0,        0.0.0.0,         0.0.0.0, 1,NAS-A,KS-4200/R1");
  // The interface is switched off... of eth0: refused, nothing restarted.
  r = client({"-c", "change_ip_if_set", "-H", "NAS-A", "-P", kAdminPassword, "-g", "eth0", "-J", "off"});
  EXPECT_EQ(r.out, "failed\n");
  EXPECT_EQ(a.root->fake("/etc/init.d/networking.sh").calls().size(), 2u);

  // No password, hash or key in any tool's arguments, log, debug output or packet log.
  const std::string hash = a.root->read("/etc/lanagent_server.passwd");
  const std::string admin_hash = a.root->read("/etc/shadow");
  const std::string k = key(a, pc->mac);
  const std::string client_debug = client({"-c", "try_auth", "-H", "NAS-A", "-P", kAdminPassword, "-d", "-v"}).out;
  EXPECT_NE(client_debug.find("==========< ACPHeader >=========="), std::string::npos) << client_debug;
  std::string everything = a.out() + a.root->read("/var/log/test-syslog") + a.root->read("/var/log/hq_servpkt.txt") +
                           client_debug;
  for (const char* tool : {"/etc/init.d/networking.sh", "/etc/init.d/smb.sh", "/etc/init.d/atalk.sh", "/sbin/dhcpcd",
                           "ifconfig"})
    for (const kt::Call& c : a.root->fake(tool).calls())
      for (const std::string& arg : c.args) everything += arg + "\n";
  for (const std::string& secret :
       {std::string(kAdminPassword), std::string(kServicePassword), hash.substr(0, hash.find('\n')),
        admin_hash.substr(admin_hash.find("$6$"), 20), k, std::to_string(std::stoul(k, nullptr, 16))})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(LanAgentAuth, RefusalsOfThePermitAndTheAuthenticatedState) {
  const std::string me = pc->mac, forged = "02:aa:bb:cc:dd:ee";
  const std::string k = key(a, me), kf = key(a, forged);
  constexpr long long kOk = 0, kPassword = 0x80000001, kNoPermit = 0x8000000A, kUnsupported = 0x80000008;
  EXPECT_EQ(special(a, *pc, me, 12, 0, kAdminPassword, k), kNoPermit) << "no permit";
  EXPECT_EQ(special(a, *pc, me, 13, 0, "wrong", k), kPassword);
  EXPECT_EQ(special(a, *pc, me, 42, 0, "", k), kUnsupported);
  // A permit held by another MAC address.
  EXPECT_EQ(special(a, *pc, forged, 13, 0, kServicePassword, kf), kOk);
  EXPECT_EQ(special(a, *pc, me, 12, 0, kAdminPassword, k), kNoPermit);
  // Held by this MAC address, but asked from another address.
  EXPECT_EQ(special(a, *pc, me, 13, 0, kServicePassword, k), kOk);
  EXPECT_EQ(special(a, *pc2, me, 12, 0, kAdminPassword, k), kNoPermit);
  EXPECT_EQ(special(a, *pc, me, 12, 0, "wrong", k), kPassword);
  EXPECT_EQ(special(a, *pc, me, 12, 0, kAdminPassword, k), kOk);

  // The interface change needs the authenticated requester: not its MAC address
  // from elsewhere.
  // eth0, DNS1 80.50.0.53 (an address field travels as a little-endian number).
  const std::string ifset = std::string("00000000" "00020000" "65746830") + std::string(24, '0') +
                            std::string(32, '0') + "35003250" + std::string(32, '0');
  kt::RunResult r = peer(*pc2, {"-t", a.host->ip, "-D", a.mac(), "-C", me, "-c", "0x8DA0", "-x", ifset, "-e", "0xCDA0"});
  EXPECT_EQ(result_in(r.out, "0xcda0"), kPassword) << r.out;
  // A change of address with a wrong password, from a requester not authenticated.
  r = peer(*pc, {"-t", a.host->ip, "-D", a.mac(), "-C", forged, "-c", "0x8030", "-x", std::string(224, '0'), "-k", kf,
                 "-P", "2:nope", "-e", "0xC030"});
  EXPECT_EQ(result_in(r.out, "0xc030"), kPassword) << r.out;
  EXPECT_TRUE(a.root->fake("/etc/init.d/networking.sh").calls().empty());
  r = peer(*pc, {"-t", a.host->ip, "-D", a.mac(), "-c", "0x8DA0", "-x", ifset, "-e", "0xCDA0"});
  EXPECT_EQ(result_in(r.out, "0xcda0"), kOk) << r.out;
  EXPECT_NE(a.root->read("/etc/tavik/info").find("my_dns1=80.50.0.53\n"), std::string::npos);
}

TEST_F(LanAgentAuth, KeysExpireThirtyMinutesAfterTheyWereMade) {
  const std::string me = pc->mac;
  const std::string k1 = key(b, me);
  set_clock(b, clock_of(b) + 29 * 60);
  EXPECT_EQ(key(b, me), k1) << "29 minutes: the same key";
  set_clock(b, clock_of(b) + 60);
  // Expired: the password scrambled with it no longer matches.
  EXPECT_EQ(special(b, *pc, me, 13, 0, kServicePassword, k1), 0x80000001);
  const std::string k2 = key(b, me);
  EXPECT_NE(k2, k1);
  EXPECT_EQ(special(b, *pc, me, 13, 0, kServicePassword, k2), 0);
}

TEST_F(LanAgentAuth, AFloodOfForgedDiscoversKeepsTheKeyListBounded) {
  kt::RunResult r = peer(*pc, {"-D", a.mac(), "-N", "300", "-w", "1000"}, "flood");
  ASSERT_EQ(r.code, 0) << r.out;
  auto field = [&](const std::string& name) {
    const size_t at = r.out.find(name + "=");
    return r.out.substr(at + name.size() + 1, r.out.find(' ', at) - at - name.size() - 1);
  };
  // The oldest entries made room: the first MAC address gets a new key, the last
  // keeps its own.
  EXPECT_NE(key(a, field("first")), field("first_key").substr(0, 10));
  EXPECT_EQ(key(a, field("last")), field("last_key").substr(0, 10));
  // The real PC still gets its key and is served.
  EXPECT_EQ(special(a, *pc, pc->mac, 13, 0, kServicePassword, key(a, pc->mac)), 0);
}

// ---- a permit left behind, and guessing ---------------------------------------------

// A mistyped password on one PC leaves nothing behind that a second PC could use
// by claiming the first one's MAC and IPv4 addresses: the client closes the
// permit it opened, so the password reset (16, action 39), the authentication and
// the command all find no permit.
TEST_F(LanAgentAuth, AFailedCommandLeavesNoPermitForAHostThatTakesOverThePcsAddresses) {
  const std::string wrong = "mistyped\n";
  kt::RunResult r = client({"-c", "cmd", "-H", "NAS-A", "-C", "id"}, nullptr, nullptr, &wrong);
  EXPECT_EQ(r.out, "Enter admin's password -> Authentication failed!\n");
  EXPECT_EQ(count_of(a.out(), "Enable OneCommand"), 1u) << a.out();
  EXPECT_EQ(count_of(a.out(), "Disable OneCommand"), 1u) << "the permit is closed again";

  // The second PC takes over the first one's MAC and IPv4 addresses.
  const std::string victim_mac = pc->mac, victim_ip = pc->ip;
  lab->exec(*pc, {"ip", "link", "set", "dev", "eth0", "down"});
  for (const Args& step : {Args{"ip", "link", "set", "dev", "eth0", "down"},
                           Args{"ip", "link", "set", "dev", "eth0", "address", victim_mac},
                           Args{"ip", "addr", "flush", "dev", "eth0"},
                           Args{"ip", "addr", "add", victim_ip + "/24", "dev", "eth0"},
                           Args{"ip", "link", "set", "dev", "eth0", "up"}})
    ASSERT_EQ(lab->exec(*pc2, step).code, 0) << step[3];
  std::string k;
  ASSERT_TRUE(kt::wait_until([&] {
    kt::RunResult kr = peer(*pc2, {"-D", a.mac()}, "key");
    const size_t at = kr.out.find("key=");
    if (at != std::string::npos) k = kr.out.substr(at + 4, 10);
    return !k.empty();
  })) << "the daemon does not answer the impostor";
  constexpr long long kNoPermit = 0x8000000A;
  EXPECT_EQ(special(a, *pc2, victim_mac, 16, 39, "owned1", k), kNoPermit) << "password reset";
  EXPECT_TRUE(a.root->fake("chpasswd").calls().empty());
  EXPECT_EQ(special(a, *pc2, victim_mac, 12, 0, "owned1", k), kNoPermit) << "authentication";
  // id, run through the shell with its output returned.
  const std::string record = std::string("02000000" "03000000") + "6964" + std::string(8, '0');
  r = peer(*pc2, {"-t", a.host->ip, "-D", a.mac(), "-c", "0x8A10", "-x", record, "-e", "0xCA10"});
  EXPECT_EQ(result_in(r.out, "0xca10"), 0xFFFFFFFF) << r.out;
  EXPECT_EQ(a.out().find("exec3 [id]"), std::string::npos);
}

// A permit whose client vanished ends after ten minutes without use, and the
// authentication made within it ends with it (the test clock runs appliance B).
TEST_F(LanAgentAuth, APermitLeftOpenEndsAfterTenMinutesUnused) {
  const std::string me = pc->mac, k = key(b, me);
  constexpr long long kOk = 0, kPassword = 0x80000001, kNoPermit = 0x8000000A;
  ASSERT_EQ(special(b, *pc, me, 13, 0, kServicePassword, k), kOk);
  ASSERT_EQ(special(b, *pc, me, 12, 0, kAdminPassword, k), kOk);
  set_clock(b, clock_of(b) + 599);
  EXPECT_EQ(special(b, *pc, me, 12, 0, kAdminPassword, k), kOk) << "used within ten minutes";
  set_clock(b, clock_of(b) + 600);
  // The format would skip the password for the authenticated requester.
  kt::RunResult r = peer(*pc, {"-t", b.host->ip, "-D", b.mac(), "-c", "0x8C00", "-x", std::string(80, '0'), "-e",
                               "0xCC00"});
  EXPECT_EQ(result_in(r.out, "0xcc00"), kPassword) << r.out;
  EXPECT_TRUE(b.root->fake("/usr/local/bin/create_partition.sh").calls().empty());
  EXPECT_EQ(special(b, *pc, me, 12, 0, kAdminPassword, k), kNoPermit) << "ten minutes unused";
  EXPECT_NE(b.root->read("/var/log/test-syslog").find("unused for 600 seconds: closed"), std::string::npos);
  EXPECT_EQ(special(b, *pc, me, 13, 0, kServicePassword, k), kOk) << "opened again";
}

// Guessing the administrator password through the format (open to a sender
// without the permit): the fifth wrong guess within a minute pauses the
// guesser's MAC address for 30 seconds, in which even the right password is
// refused unchecked; another PC is served meanwhile.
TEST_F(LanAgentAuth, PasswordGuessesPauseTheGuesserOnly) {
  constexpr long long kOk = 0, kPassword = 0x80000001;
  auto format = [&](const kt::NetLab::Host& from, const std::string& password) {
    const std::string k = key(b, from.mac);
    kt::RunResult r = peer(from, {"-t", b.host->ip, "-D", b.mac(), "-c", "0x8C00", "-x", std::string(80, '0'), "-k",
                                  k, "-P", "8:" + password, "-e", "0xCC00"});
    return result_in(r.out, "0xcc00");
  };
  kt::FakeTool& part = b.root->fake("/usr/local/bin/create_partition.sh");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(format(*pc, "guess-" + std::to_string(i)), kPassword) << i;
  EXPECT_EQ(format(*pc, kAdminPassword), kPassword) << "paused: not checked";
  EXPECT_TRUE(part.calls().empty());
  EXPECT_EQ(format(*pc2, kAdminPassword), kOk) << "another PC";
  EXPECT_EQ(part.calls().size(), 1u);
  set_clock(b, clock_of(b) + 29);
  EXPECT_EQ(format(*pc, kAdminPassword), kPassword);
  set_clock(b, clock_of(b) + 1);
  EXPECT_EQ(format(*pc, kAdminPassword), kOk) << "30 seconds on";
  EXPECT_EQ(part.calls().size(), 2u);
}

// INT while the client waits for its command's reply: the wait ends, the permit
// is closed, and the client ends with 128 + the signal.
TEST_F(LanAgentAuth, AnInterruptedCommandStillClosesThePermit) {
  pc_root.write("/typed", std::string(kAdminPassword) + "\n");
  const pid_t client_pid = lab->spawn(
      *pc,
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$KESTRUN_ROOT/typed\"", kt::bin("lanagent_client"), "-i", "eth0",
       "-c", "cmd", "-H", "NAS-A", "-C", "sleep 2"},
      {"KESTRUN_ROOT=" + pc_root.dir(), std::string("LANAGENT_SERVICE_PASSWORD=") + kServicePassword},
      pc_root.path("/client.out"));
  ASSERT_TRUE(kt::wait_until([&] { return a.out().find("exec3 [sleep 2]") != std::string::npos; }));
  kill(client_pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(client_pid, &status, 0), client_pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal, not ended by the client";
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_NE(pc_root.read("/client.out").find("stopped by signal 2\n"), std::string::npos) << pc_root.read("/client.out");
  EXPECT_EQ(count_of(a.out(), "Enable OneCommand"), 1u);
  EXPECT_EQ(count_of(a.out(), "Disable OneCommand"), 1u) << a.out();
}

}  // namespace
