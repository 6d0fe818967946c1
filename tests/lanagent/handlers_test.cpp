// The handlers of discover, ACP_SPECIAL and the changes of address,
// in-process over the fake link and a simulated root: what the discover reply is
// filled from, which discovers are answered, the permit and authenticated state,
// the validation and storing of interface records, and the refusals of the
// change handlers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagram.h"
#include "fake_link.h"
#include "harness.h"
#include "protocol/auth.h"
#include "protocol/scramble.h"
#include "service/dispatch.h"
#include "service/handlers.h"
#include "service/netchange.h"
#include "service/state.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace lanagent;
using namespace lanagent_test;

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.mkdir("/bin");
    root.fake("/bin/hostname").output("NAS-UNIT\n");
    root.write("/etc/tavik/info",
               "workingmode=0\nwg=WORKGROUP\nmy_ipaddress=192.168.50.2\nmy_subnetmask=255.255.255.0\n"
               "enet_port_1_ip_address=192.168.50.2\nmy_dns1=192.168.50.1\nmy_eth1=on\nmy_eth2=\n");
    root.write("/etc/nas_feature", "DEVICE_NETWORK_PRIMARY=eth0\n");
    root.write("/var/tmp/dhcpcstate", "DHCPCSTATE=fixip\n");
    root.write("/proc/net/dev", "Inter-|\n face |\n  eth0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    for (const char* s : {"/etc/init.d/networking.sh", "/etc/init.d/smb.sh", "/etc/init.d/atalk.sh"}) root.fake(s);
    root.fake("/sbin/dhcpcd");
    root.fake("ifconfig");
    root.write("/etc/shadow", "admin:" + kt::password_hash("adminpw") + ":19000:0:99999:7:::\n", 0600);
    root.write(kServicePasswordFile, kt::password_hash("servpass") + "\n", 0600);
    root.write("/.clock", "1800000000\n");
    setenv("KESTRUN_CLOCK_FILE", root.path("/.clock").c_str(), 1);
    old_path_ = std::getenv("PATH");
    setenv("PATH", (root.fakebin() + ":" + old_path_).c_str(), 1);
    link.arp[kPcIp] = kPcMac;
    ResetAuthState();
    service().last_change_time = 0;
  }
  void TearDown() override {
    unsetenv("KESTRUN_CLOCK_FILE");
    setenv("PATH", old_path_.c_str(), 1);
    ResetAuthState();
  }

  // The datagram as a sender puts it on the wire (address fields turned).
  std::vector<Frame> dispatch(const Dgram& d, uint32_t from = kPcIp) {
    return lanagent_test::dispatch(link, wire(d), from);
  }
  // The result of the one reply a request gets.
  uint32_t result_of(const Dgram& d, uint32_t from = kPcIp) {
    auto f = dispatch(d, from);
    EXPECT_EQ(f.size(), 1u) << std::hex << d.code;
    return f.empty() ? 0xDEADBEEF : f[0].acp().result;
  }
  ACPHReply discover(MacAddr conn = kPcMac, uint16_t code = ACP_DISCOVER) {
    auto f = dispatch({.code = code, .conn = conn});
    EXPECT_EQ(f.size(), 1u);
    const Bytes p = f.empty() ? Bytes{} : f[0].payload();
    return DecodeACPHReply(p.data(), p.size());
  }
  Bytes special(uint8_t cmd, uint32_t action, const std::string& password, uint32_t key) {
    Bytes p(ACPSpecial::kSize, 0);
    p[0] = cmd;
    kestrun::store_le32(&p[4], action);
    ScramblePassword(&p[8], kPasswordFieldLen, password.data(), password.size(), key);
    return p;
  }
  // Discover, open the permit and authenticate, from `conn` at `from`.
  void authenticate(MacAddr conn = kPcMac, uint32_t from = kPcIp) {
    const uint32_t key = discover(conn).key;
    ASSERT_EQ(result_of({.code = ACP_SPECIAL, .payload = special(13, 0, "servpass", key), .conn = conn}, from), 0u);
    ASSERT_EQ(result_of({.code = ACP_SPECIAL, .payload = special(12, 0, "adminpw", key), .conn = conn}, from), 0u);
  }
  std::string info() const { return root.read("/etc/tavik/info"); }

  kt::SimRoot root;
  kt::SimRoot::Use use_root{root};
  FakeLink link;
  UseLink use_link{link};
  std::string old_path_;
};

TEST_F(Handlers, WhichDiscoverIsAnswered) {
  struct Case {
    const char* mode;
    bool standby;
    uint16_t answered;  // the one kind answered, 0 for none
  } cases[] = {{"0", false, ACP_DISCOVER}, {"0", true, ACP_DISCOVER_STANDBY}, {"iSCSI", false, ACP_DISCOVER_ISCSI},
               {"iSCSI", true, 0}, {"complex", false, ACP_DISCOVER}};
  for (const Case& c : cases) {
    root.write("/etc/tavik/info", std::string("workingmode=") + c.mode + "\n");
    if (c.standby) root.write("/etc/homarra_standby", "");
    else root.remove("/etc/homarra_standby");
    for (uint16_t code : {ACP_DISCOVER, ACP_DISCOVER_STANDBY, ACP_DISCOVER_ISCSI}) {
      const size_t frames = dispatch({.code = code}).size();
      EXPECT_EQ(frames, code == c.answered ? 1u : 0u) << c.mode << " standby=" << c.standby << " " << std::hex << code;
    }
  }
}

TEST_F(Handlers, DiscoverRecordFromItsSources) {
  root.write("/proc/kestrun/firmware", "PRODUCTNAME=KS-2100\nVERSION=1.43\nSUBVERSION=FLASH 0.08\n"
                                       "PRODUCTID=0x00007E21\nBUILDDATE=2026/11/02 10:20:30\n");
  root.write("/etc/homarra_release", "VERSION=2.5\nSUBVERSION=HDD 2.05\nBUILDDATE=2027/01/01 01:02:03\n");
  root.write("/etc/tavik/timer_status", "type=sleep\nnext=...\n");
  root.write("/var/run/dhcpd.pid", "1\n");
  root.write("/etc/hq_servd.log", "INITIALIZE=1\n");
  root.write("/proc/net/route", "Iface\tDestination\tGateway \tFlags\n"
                                "eth0\t0032A8C0\t00000000\t0001\n"
                                "eth0\t00000000\t0132A8C0\t0003\n");
  root.write("/etc/tavik/failover/fo_status", "3<>1\n");
  root.write("/etc/kestrun_expansion_firmware", "EXP_REVISION=258\n");
  const ACPHReply r = discover();
  EXPECT_EQ(r.ip, link.ip);
  EXPECT_EQ(r.mask, link.mask);
  EXPECT_EQ(r.flag, FLAG_DHCP_SERVER | FLAG_INITIALIZED | FLAG_SLEEP);
  EXPECT_NE(r.key, 0u);
  EXPECT_EQ(r.hostname, "NAS-UNIT");
  EXPECT_EQ(r.group_name, "WORKGROUP");
  EXPECT_EQ(r.product, "KS-2100");
  EXPECT_EQ(r.product_id, 32289u);
  EXPECT_EQ(r.hq_servd_ver, 0x0230);
  EXPECT_EQ(r.flash_version_major, 1);
  EXPECT_EQ(r.flash_version_minor, 43);
  EXPECT_EQ(r.flash_subversion, "FLASH 0.08");
  EXPECT_EQ(r.starting_mode, 1);
  EXPECT_EQ(r.version_major, 2);
  EXPECT_EQ(r.version_minor, 5);
  EXPECT_EQ(r.sub_verion, "HDD 2.05");
  EXPECT_EQ(r.build_date, "2027/01/01 01:02:03");
  EXPECT_EQ(r.eth0_mac, link.mac);
  EXPECT_EQ(r.gateway, 0xC0A83201u);
  EXPECT_EQ(r.dns1, 0xC0A83201u);
  EXPECT_EQ(r.dns2, 0u);
  EXPECT_EQ(r.exp_revision, 2);
  EXPECT_EQ(r.iSCSIService, 0);
  EXPECT_EQ(r.fofb_status, 3);
  EXPECT_EQ(r.fofb_busy_flag, 1);
  EXPECT_EQ(r.time[0], 2027);  // the clock file's 1800000000

  // The same PC gets the same key; a flash-only system, a short timer file, DHCP.
  root.remove("/etc/homarra_release");
  root.write("/etc/tavik/timer_status", "type\n");
  root.write("/etc/tavik/info", "workingmode=0\nmy_ipaddress=dhcp\n");
  root.write("/var/tmp/dhcpcstate", "DHCPCSTATE=new\n");
  const ACPHReply f = discover();
  EXPECT_EQ(f.key, r.key);
  EXPECT_EQ(f.starting_mode, 2);
  EXPECT_EQ(f.version_major, 0x21);
  EXPECT_EQ(f.version_minor, 0);
  EXPECT_EQ(f.sub_verion, "HDD 0.0");
  EXPECT_EQ(f.build_date, "0000/0/0 0:00:00");
  EXPECT_EQ(f.fofb_status, 128);
  EXPECT_EQ(f.flag, FLAG_DHCP | FLAG_DHCP_CLIENT | FLAG_DHCP_SERVER | FLAG_INITIALIZED | FLAG_BACKUP);
  root.write("/var/tmp/dhcpcstate", "DHCPCSTATE=newer\n");
  EXPECT_EQ(discover().flag & FLAG_DHCP_CLIENT, 0u);
}

TEST_F(Handlers, PermitAndAuthenticationBelongToOneRequester) {
  const uint32_t key = discover().key;
  auto special_result = [&](uint8_t cmd, uint32_t action, const char* pw, MacAddr conn = kPcMac,
                            uint32_t from = kPcIp, uint32_t with_key = 0) {
    return result_of({.code = ACP_SPECIAL, .payload = special(cmd, action, pw, with_key ? with_key : key), .conn = conn},
                     from);
  };
  EXPECT_EQ(special_result(12, 0, "adminpw"), ACP_RESULT_NOT_PERMITTED) << "no permit";
  EXPECT_EQ(special_result(13, 0, "wrong"), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special_result(99, 0, ""), ACP_RESULT_UNSUPPORTED);
  EXPECT_EQ(special_result(13, 0, "servpass"), ACP_RESULT_OK);
  EXPECT_NE(run_flags() & kRunOneCommand, 0u);
  EXPECT_EQ(special_result(12, 0, "adminpw", kOtherMac), ACP_RESULT_NOT_PERMITTED) << "another MAC";
  EXPECT_EQ(special_result(12, 0, "adminpw", kPcMac, kPcIp + 1), ACP_RESULT_NOT_PERMITTED) << "another address";
  EXPECT_EQ(special_result(12, 0, "wrong"), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special_result(12, 0, "adminpw"), ACP_RESULT_OK);

  // Authenticated: a change without password from this requester only.
  const Bytes change(ACPChangeIp::kExpectedSize, 0);
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = change, .conn = kPcMac}, kPcIp + 1), ACP_RESULT_PASSWORD);
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = change}), ACP_RESULT_OK);
  // Closing the permit ends the authenticated state made within it, and
  // without a permit no authentication turns it on again.
  EXPECT_EQ(special_result(13, 1, ""), ACP_RESULT_OK);
  EXPECT_EQ(run_flags() & kRunOneCommand, 0u);
  root.write("/.clock", "1800000100\n");
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = change}), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special_result(12, 0, "adminpw"), ACP_RESULT_NOT_PERMITTED);
  root.write("/.clock", "1800000200\n");
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = change}), ACP_RESULT_PASSWORD);
}

// A handler that may change the interface's addresses has the transport read
// them afresh before its reply goes out, whatever it answers; others do not.
TEST_F(Handlers, AddressChangesRefreshTheInterfaceBeforeTheirReply) {
  EXPECT_EQ(result_of({.code = ACP_PING}), ACP_RESULT_OK);
  discover();
  EXPECT_TRUE(link.refreshed_after.empty());
  const Bytes change(ACPChangeIp::kExpectedSize, 0);
  for (uint16_t code : {ACP_CHANGE_IP, ACP_CHANGE_IPIFSET}) {
    link.frames.clear();
    link.refreshed_after.clear();
    EXPECT_EQ(dispatch({.code = code, .payload = change}).size(), 1u) << std::hex << code;
    EXPECT_EQ(link.refreshed_after, std::vector<size_t>{0}) << std::hex << code;
  }
}

TEST_F(Handlers, ChangeIpRefusals) {
  Bytes req(ACPChangeIp::kExpectedSize, 0);
  kestrun::store_le32(&req[ACPChangeIp::kChangeMaskAt], ACPChangeIp::kChangeHostname);
  std::memcpy(&req[ACPChangeIp::kHostnameAt], "NEW-NAS", 7);
  const uint32_t key = discover().key;
  ScramblePassword(&req[ACPChangeIp::kPasswordAt], 8, "adminpw", 7, key);
  // The password counts only in a request of 112 bytes.
  Bytes longer = req;
  longer.resize(ACPChangeIp::kSize);
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = longer}), ACP_RESULT_PASSWORD);
  // Busy disks.
  root.write(kMkraidMarker, "");
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = req}), ACP_RESULT_REFUSED);
  root.remove(kMkraidMarker);
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = req}), ACP_RESULT_OK);
  EXPECT_EQ(root.fake("/bin/hostname").calls().back().args, std::vector<std::string>{"NEW-NAS"});
  EXPECT_EQ(root.fake("/etc/init.d/networking.sh").calls().size(), 1u);
  // A second change within two seconds.
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = req}), ACP_RESULT_REFUSED);
  root.write("/.clock", "1800000002\n");
  // An address that fails validation: the host name is already changed.
  kestrun::store_le32(&req[ACPChangeIp::kChangeMaskAt], ACPChangeIp::kChangeAddress | ACPChangeIp::kChangeHostname);
  Bytes bad = req;
  kestrun::store_be32(&bad[ACPChangeIp::kIpAt], 0xC0A801FF);  // .255
  kestrun::store_be32(&bad[ACPChangeIp::kMaskAt], 0xFFFFFE00);
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = bad}), ACP_RESULT_REFUSED);
  EXPECT_EQ(root.fake("/etc/init.d/networking.sh").calls().size(), 1u) << "no restart";

  // The flash system alone: the address goes to ifconfig, nothing else happens.
  root.remove("/etc/homarra_release");
  root.write("/.clock", "1800000010\n");
  kestrun::store_le32(&req[ACPChangeIp::kChangeMaskAt], ACPChangeIp::kChangeAddress);
  Bytes flash = req;
  kestrun::store_be32(&flash[ACPChangeIp::kIpAt], 0xC0A80105);
  kestrun::store_be32(&flash[ACPChangeIp::kMaskAt], 0xFFFFFF00);
  EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = flash}), ACP_RESULT_OK);
  EXPECT_EQ(root.fake("ifconfig").calls().back().args,
            (std::vector<std::string>{"eth0", "192.168.1.5", "netmask", "255.255.255.0"}));
}

TEST_F(Handlers, ChangeIpReportsARefusedName) {
  // A host name or work group that is refused makes the result a failure; the
  // request's other changes are made as ever.
  authenticate();
  const struct {
    const char* why;
    const char* hostname;
    const char* group;
    uint32_t result;
  } cases[] = {
      {"both accepted", "NAS-TWO", "TEAM", ACP_RESULT_OK},
      {"a host name with a blank", "NAS TWO", "TEAM2", ACP_RESULT_REFUSED},
      {"a work group with a quote", "NAS-THREE", "TE\"AM", ACP_RESULT_REFUSED},
  };
  root.mkdir("/etc/samba");
  auto wg_line = [&] {
    const std::string i = "\n" + info();
    const size_t at = i.find("\nwg=");
    return at == std::string::npos ? std::string() : i.substr(at + 1, i.find('\n', at + 1) - at - 1);
  };
  long clock = 1800000010;
  for (const auto& c : cases) {
    const std::string wg_before = wg_line();
    root.write("/.clock", std::to_string(clock += 10) + "\n");
    root.remove("/etc/hq_servd.log");
    const size_t hostname_calls = root.fake("/bin/hostname").calls().size();
    const size_t restarts = root.fake("/etc/init.d/networking.sh").calls().size();
    Bytes req(ACPChangeIp::kExpectedSize, 0);
    kestrun::store_le32(&req[ACPChangeIp::kChangeMaskAt], ACPChangeIp::kChangeHostname | ACPChangeIp::kChangeGroup |
                                                              ACPChangeIp::kChangeInitialized);
    std::memcpy(&req[ACPChangeIp::kHostnameAt], c.hostname, std::strlen(c.hostname));
    std::memcpy(&req[ACPChangeIp::kGroupAt], c.group, std::strlen(c.group));
    EXPECT_EQ(result_of({.code = ACP_CHANGE_IP, .payload = req}), c.result) << c.why;
    const bool host_ok = std::strchr(c.hostname, ' ') == nullptr, group_ok = std::strchr(c.group, '"') == nullptr;
    const auto calls = root.fake("/bin/hostname").calls();
    EXPECT_EQ(calls.size() > hostname_calls && calls.back().args == std::vector<std::string>{c.hostname}, host_ok)
        << c.why;
    if (group_ok) EXPECT_NE(wg_line().find(c.group), std::string::npos) << c.why << info();
    else EXPECT_EQ(wg_line(), wg_before) << c.why;
    EXPECT_EQ(root.read("/etc/hq_servd.log"), "INITIALIZE=1\n") << c.why;
    EXPECT_EQ(root.fake("/etc/init.d/networking.sh").calls().size(), restarts + 1) << c.why;
  }
}

TEST_F(Handlers, InterfaceSettingsNeedAnAuthenticatedRequester) {
  ACPChangeIpIfSet r;
  r.ifname = "eth0";
  r.change_mask = FLAG_CHANGE_IP | FLAG_CHANGE_DNS1;
  r.ip = 0xC0A83205;
  r.mask = 0xFFFFFF00;
  r.dns1 = 0x08080808;
  Bytes p(ACPChangeIpIfSet::kSize);
  EncodeACPChangeIpIfSet(r, p.data());
  auto send = [&](const Bytes& payload) { return result_of({.code = ACP_CHANGE_IPIFSET, .payload = payload}); };
  EXPECT_EQ(send(p), ACP_RESULT_PASSWORD);
  authenticate();
  EXPECT_EQ(send(p), ACP_RESULT_OK);
  const std::string i = info();
  EXPECT_NE(i.find("my_ipaddress=192.168.50.5\n"), std::string::npos) << i;
  EXPECT_NE(i.find("my_dns1=8.8.8.8\n"), std::string::npos) << i;
  EXPECT_NE(i.find("my_dns2=\n"), std::string::npos) << "no DNS2 before: cleared";
  // An interface name that would read as an option is refused.
  root.write("/.clock", "1800000005\n");
  r.ifname = "-eth0";
  EncodeACPChangeIpIfSet(r, p.data());
  EXPECT_EQ(send(p), ACP_RESULT_REFUSED);
  EXPECT_TRUE(root.fake("ifconfig").calls().empty());
}

TEST(SetEtherLinkIF, AddressValidation) {
  struct Case {
    uint32_t ip, mask;  // host order
    int use_dhcp;
    int result;
  } cases[] = {
      {0xC0A8010A, 0xFFFFFF00, 0, 0},
      {0xC0A801FF, 0xFFFFFE00, 0, kErrBadAddress},  // a valid host of that subnet, but .255
      {0x0A000000, 0xFF000000, 0, kErrBadAddress},  // the network's address
      {0x0A0000FE, 0xFFFFFF00, 0, 0},
      {0xE0000001, 0xFFFFFF00, 0, kErrBadAddress},  // first octet 224
      {0x7F000001, 0xFF000000, 0, kErrBadAddress},
      {0, 0xFFFFFF00, 0, kErrBadAddress},
      {0xC0A8010A, 0, 0, kErrBadAddress},
      {0xC0A80103, 0xFFFFFFFC, 0, kErrBadAddress},  // the broadcast address of a /30
      {0, 0, 1, 0},                                 // DHCP: not validated further
      {0xC0A8010A, 0xFFFFFF00, 2, kErrBadDhcpFlag},
  };
  for (const Case& c : cases) {
    IfInfo rec{};
    std::strcpy(rec.name, "eth0");
    rec.ip = htonl(c.ip);
    rec.mask = htonl(c.mask);
    rec.use_dhcp = c.use_dhcp;
    EXPECT_EQ(SetEtherLinkIF(kIfInfoValidate, &rec), c.result) << std::hex << c.ip << "/" << c.mask;
  }
}

TEST(SetEtherLinkIF, KeysOfEachSlot) {
  kt::SimRoot root;
  auto use = root.use();
  const std::string base = "my_ipaddress=1.1.1.1\nmy_ipaddress2=2.2.2.2\nmy_dns1=9.9.9.9\n";
  struct Case {
    const char* name;
    int use_dhcp;
    int clear_dns1;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"eth0", 0, 1, {"my_ipaddress=10.0.0.5\n", "my_subnetmask=255.255.255.0\n", "my_dns1=\n", "my_dns2=10.0.0.53\n"}, {}},
      {"bond0", 1, 0, {"my_ipaddress=dhcp\n", "my_dgw=\n", "my_dns1=\n", "my_ipaddress2=2.2.2.2\n"}, {}},
      {"eth1", 0, 0, {"my_ipaddress2=10.0.0.5\n", "my_subnetmask2=255.255.255.0\n", "my_ipaddress=1.1.1.1\n"},
       {"my_dns2"}},
      {"eth1", 1, 0, {"my_ipaddress2=dhcp\n", "my_subnetmask2=\n", "my_dns1=9.9.9.9\n"}, {"my_dgw"}},
      {"wlan0", 0, 0, {"my_ipaddress=10.0.0.5\n", "my_dns1=9.9.9.9\n"}, {"my_dns2"}},
  };
  for (const Case& c : cases) {
    root.write("/etc/tavik/info", base);
    IfInfo rec{};
    std::strcpy(rec.name, c.name);
    rec.ip = htonl(0x0A000005);
    rec.mask = htonl(0xFFFFFF00);
    rec.dns2 = htonl(0x0A000035);
    rec.use_dhcp = c.use_dhcp;
    rec.clear_dns1 = c.clear_dns1;
    ASSERT_EQ(SetEtherLinkIF(kIfInfoStore, &rec), 0) << c.name;
    const std::string text = root.read("/etc/tavik/info");
    for (const std::string& want : c.present) EXPECT_NE(text.find(want), std::string::npos) << c.name << ": " << want;
    for (const std::string& not_there : c.absent) EXPECT_EQ(text.find(not_there), std::string::npos) << c.name;
  }
}

TEST(SetIfEnable, SecondaryInterfacesOnly) {
  kt::SimRoot root;
  auto use = root.use();
  struct Case {
    const char* name;
    uint16_t enable;
    const char* before;  // value of its key, null for none
    bool goes_on;
    uint32_t result;
    const char* after;
  } cases[] = {
      {"eth1", 2, "on", false, ACP_RESULT_OK, "my_eth1=on\n"},
      {"eth1", 2, "", true, 0, "my_eth1=on\n"},
      {"eth1", 1, "on", true, 0, "my_eth1=\n"},
      {"eth1", 1, "", false, ACP_RESULT_REFUSED, "my_eth1=\n"},
      {"eth0", 2, "", false, ACP_RESULT_REFUSED, nullptr},
      {"bond0", 2, "", false, ACP_RESULT_REFUSED, nullptr},
      {"bond1", 2, "off", true, 0, "my_bond2=on\n"},
      {"eth2", 2, nullptr, false, ACP_RESULT_REFUSED, nullptr},
  };
  for (const Case& c : cases) {
    std::string key = std::string(c.name).rfind("bond", 0) == 0 ? "my_bond2" : std::string("my_eth") + (c.name + 3);
    root.write("/etc/tavik/info", c.before ? key + "=" + c.before + "\n" : "other=1\n");
    uint32_t result = 0;
    EXPECT_EQ(SetIfEnable(c.name, c.enable, &result), c.goes_on) << c.name << " " << c.enable;
    if (!c.goes_on) {
      EXPECT_EQ(result, c.result) << c.name;
    }
    if (c.after != nullptr) {
      EXPECT_NE(root.read("/etc/tavik/info").find(c.after), std::string::npos) << c.name;
    }
  }
}

}  // namespace
