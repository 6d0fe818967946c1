// Network helpers that need no interface: subnet arithmetic, the net command's
// calculation mode and texts, the record layouts, the port settings, the DNS
// server lookup and the reachability check against a fake nslookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun_bin.h"
#include "netif_internal.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

ip_info ip_of(const char* text) {
  ip_info ip{};
  std::strncpy(ip.sz_ip, text, sizeof ip.sz_ip - 1);
  LibKestrunBin_IpAtoU(&ip);
  return ip;
}

std::string captured() {
  std::fflush(stdout);
  return GetCapturedStdout();
}

// Runs an entry point with the vector given, its standard output returned.
std::string entry(int (*fn)(int, char**), std::vector<std::string> args, int* rc) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CaptureStdout();
  *rc = fn(static_cast<int>(args.size()), argv.data());
  return captured();
}

TEST(MaskSize, WalksTheBytesUntilAnEdge) {
  struct Case {
    const char* mask;
    uint32_t size;
  } cases[] = {{"255.255.255.0", 24}, {"255.255.254.0", 23}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
               {"255.0.255.0", 8},    {"255.253.255.0", 16}, {"255.255.255.252", 30}, {"128.0.0.0", 1}};
  for (const Case& c : cases) {
    ip_info m = ip_of(c.mask);
    EXPECT_EQ(LibKestrunBin_GetMaskSize(&m), c.size) << c.mask;
  }
}

TEST(MaskSize, TracesEachByteAboveLevelNine) {
  ip_info m = ip_of("255.255.254.0");
  debug = 10;
  CaptureStdout();
  LibKestrunBin_GetMaskSize(&m);
  const std::string out = captured();
  debug = 0;
  EXPECT_EQ(out,
            "LibKestrunBin_GetMaskSize:mask->u_ip[0]=255\nmask_size +8\nmask_size=8\n"
            "LibKestrunBin_GetMaskSize:mask->u_ip[1]=255\nmask_size +8\nmask_size=16\n"
            "LibKestrunBin_GetMaskSize:mask->u_ip[2]=254\nmask_size +7\n");
}

TEST(IpAtoU, FourPartsModulo256AndNothingElse) {
  ip_info ip = ip_of("192.168.11.12");
  EXPECT_EQ(std::vector<int>(ip.u_ip, ip.u_ip + 4), (std::vector<int>{192, 168, 11, 12}));
  ip = ip_of("300.1.2.256");
  EXPECT_EQ(std::vector<int>(ip.u_ip, ip.u_ip + 4), (std::vector<int>{44, 1, 2, 0}));
  for (const char* bad : {"192.168.1", "1.2.3.4.5", "a.b.c.d", "1..2.3", "", "1.2.3.4 ", "-1.2.3.4"}) {
    ip_info b{};
    std::strncpy(b.sz_ip, bad, sizeof b.sz_ip - 1);
    std::memset(b.u_ip, 0xee, 4);
    EXPECT_EQ(LibKestrunBin_IpAtoU(&b), -1) << bad;
    EXPECT_EQ(std::vector<int>(b.u_ip, b.u_ip + 4), (std::vector<int>{0, 0, 0, 0})) << bad;
  }
}

TEST(NetCommand, CalculationModePrintsOnlyTheSelection) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-c", "-I", "192.168.11.12", "-M", "255.255.255.0", "-o", "net_addr"}, "192.168.11.0\n"},
      {{"-c", "-I", "10.1.2.3", "-M", "255.255.254.0", "-o", "mask"}, "255.255.254.0\n"},
      {{"-c", "-I", "10.1.2.3", "-M", "255.255.254.0", "-o", "mask_size"}, "23\n"},
      {{"-c", "-I", "10.1.2.3", "-M", "255.0.0.0", "-o", "ip_addr"}, "10.1.2.3\n"},
      // Several words select several fields, printed in the record's order.
      {{"-c", "-I", "10.1.2.3", "-M", "255.0.0.0", "-o", "net_addr", "-o", "ip_addr"}, "10.1.2.3\n10.0.0.0\n"},
      // A long option is taken and ignored.
      {{"--quiet", "-c", "-I", "172.16.5.4", "-M", "255.255.0.0", "-o", "net_addr"}, "172.16.0.0\n"},
  };
  for (Case& c : cases) {
    std::vector<std::string> args{"kestrun_cmd", "net"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int rc = -2;
    EXPECT_EQ(entry(LibKestrunBin_NetHelper, args, &rc), c.out) << c.args[6];
    EXPECT_EQ(rc, 0);
  }
  int rc = 0;
  std::string all = entry(LibKestrunBin_NetHelper,
                          {"kestrun_cmd", "net", "-c", "-I", "192.168.11.12", "-M", "255.255.255.0"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(all.find("\nip       :192.168.11.12\nmask     :255.255.255.0\nmask_size:24\nnet_addr :192.168.11.0\n"),
            std::string::npos)
      << all;
}

TEST(NetCommand, RefusalsAndVersion) {
  int rc = 0;
  EXPECT_EQ(entry(LibKestrunBin_NetHelper, {"k", "net", "-o", "broadcast"}, &rc), "Invalid argument(broadcast)!!!\n");
  EXPECT_EQ(rc, -1);
  entry(LibKestrunBin_NetHelper, {"k", "net", "-x"}, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(entry(LibKestrunBin_NetHelper, {"k", "net", "-c", "-I", "192.168.1", "-M", "255.255.255.0"}, &rc),
            "Invalid argument(192.168.1)!!!\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(entry(LibKestrunBin_NetHelper, {"k", "net", "-V"}, &rc), "Version 1.00\n");
  EXPECT_EQ(rc, 0);
}

TEST(NetCommand, UsageText) {
  int rc = -2;
  const std::string out = entry(LibKestrunBin_NetHelper, {"kestrun_cmd", "net", "-h"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out,
            "Kestrun net_helper command\n"
            "Version 1.00\n"
            "\n"
            "    -i : specify interface name.\n"
            "    -o : option(ip_addr mask mask_size net_addr).\n"
            "         ip_addr\t: show interface's ip address.\n"
            "         mask\t\t: show interface's subnet address.\n"
            "         mask_size\t: show interface's subnet size.\n"
            "         net_addr\t: show interface's network address.\n"
            "    -c : calculation network mask, network size.\n"
            "         use like this(This example returns ip address's network address.\n"
            "         net -c -I 192.168.11.12 -M 255.255.255.0 -o net_addr\n"
            "    -I : specify IP address for calculation.\n"
            "    -M : specify netmask for calculation.\n"
            "    -h : show this message.\n"
            "\n"
            "supported interfaces are below\n"
            "         eth0, eth1, eth2, eth3, br0, br1, wdev0, wdev0ap0, wdev1, wdev1ap0\n");
}

TEST(PrintNetInfo, LabelsOnlyWithBit15) {
  host_info h{};
  std::strcpy(h.hostname, "KS-NAS");
  std::strcpy(h.if_name, "eth1");
  h.ip = ip_of("10.0.0.7");
  h.mask = ip_of("255.255.255.0");
  h.mask_size = 24;
  LibKestrunBin_GetNetip(&h.ip, &h.mask, &h.net_addr);
  CaptureStdout();
  LibKestrunBin_PrintNetInfo(&h, -1);
  EXPECT_EQ(captured(),
            "\nif_name  :eth1\nhostname :KS-NAS\nip       :10.0.0.7\nmask     :255.255.255.0\n"
            "mask_size:24\nnet_addr :10.0.0.0\n");
  CaptureStdout();
  LibKestrunBin_PrintNetInfo(&h, NET_SHOW_HOSTNAME | NET_SHOW_IFNAME);
  EXPECT_EQ(captured(), "eth1\nKS-NAS\n");
  // Init keeps the names and clears the addresses.
  LibKestrunBin_Init(&h);
  EXPECT_STREQ(h.if_name, "eth1");
  EXPECT_EQ(h.mask_size, 0u);
  EXPECT_EQ(h.ip.u_ip[0], 0);
}

TEST(Records, LayoutsAndTable) {
  static_assert(sizeof(ip_info) == 20);
  static_assert(sizeof(host_info) == 128 + 32 + 3 * 20 + 4);
  static_assert(sizeof(eth_info) == 18 + 2 + 12);
  EXPECT_STREQ(target_ifs[0], "eth0");
  EXPECT_STREQ(target_ifs[7], "wdev0ap0");
  EXPECT_STREQ(target_ifs[9], "wdev1ap0");

  // The device map in the 32-bit target's layout.
  kestrun::lib::IfMap m;
  m.mem_start = 0x1'2345'6789ULL;  // only the low 32 bits fit the target's field
  m.mem_end = 0xdeadbeef;
  m.base_addr = 0x300;
  m.irq = 11;
  m.dma = 3;
  m.port = 2;
  unsigned char out[16];
  std::memset(out, 0xaa, sizeof out);
  kestrun::lib::encode_ifmap(m, out);
  const unsigned char want[16] = {0x89, 0x67, 0x45, 0x23, 0xef, 0xbe, 0xad, 0xde, 0x00, 0x03, 11, 3, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, want, 16), 0);
}

TEST(Names, InterfaceNamesAndIndexes) {
  using kestrun::lib::ifname_ok;
  EXPECT_TRUE(ifname_ok("eth0"));
  EXPECT_TRUE(ifname_ok("abcdefghijklmno"));    // 15
  EXPECT_FALSE(ifname_ok("abcdefghijklmnop"));  // 16: more than the kernel holds
  EXPECT_FALSE(ifname_ok("../eth0"));
  EXPECT_FALSE(ifname_ok(""));
  EXPECT_FALSE(ifname_ok(nullptr));
  // The queries refuse such names before asking the kernel.
  unsigned char mac[6];
  in_addr a{};
  EXPECT_EQ(Netdev_GetHwAddr("abcdefghijklmnop", mac), -1);
  EXPECT_EQ(Netdev_GetIpAddr("../lo", &a), -1);
  EXPECT_EQ(Netdev_GetMtu("abcdefghijklmnopq"), -1);

  EXPECT_EQ(LibKestrunBin_GetInterfaceIndex("eth1"), 1);
  EXPECT_EQ(LibKestrunBin_GetInterfaceIndex("wdev1ap0"), 1);
  EXPECT_EQ(LibKestrunBin_GetInterfaceIndex("bond12"), 12);
  EXPECT_EQ(LibKestrunBin_GetInterfaceIndex("lo"), -1);
  EXPECT_EQ(getmac(), -1);
  EXPECT_EQ(kestrun::lib::link_speed(65535, 0), 0);
  EXPECT_EQ(kestrun::lib::link_speed(0xffff, 0xffff), 0);
  EXPECT_EQ(kestrun::lib::link_speed(0x86a0, 0x1), 100000);
  EXPECT_EQ(kestrun::lib::link_speed(1000, 0), 1000);
}

class PortSettings : public ::testing::Test {
 protected:
  void SetUp() override { root.appliance(); }
  void info(const std::string& text) { root.write("/etc/tavik/info", text); }
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
};

TEST_F(PortSettings, EnabledTest) {
  info("enet_port_2_enabled=on\nenet_port_3_enabled=off\nenet_port_trunk_group_1_members=2 1\n");
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("eth0"), 1);
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("lo"), 1);
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("eth1"), 1);
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("eth2"), 0);
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("eth3"), 0);  // no key
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("bond0"), 1);  // first member: port 2
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("bond1"), 0);  // no group 2
  EXPECT_EQ(LibKestrunBin_IsNetIfEnabled("br0"), 0);
  EXPECT_EQ(LibKestrunBin_IsBondingMode(), 1);
  info("enet_port_trunk_group_1_members=\nenet_port_trunk_group_2_members=3\n");
  EXPECT_EQ(LibKestrunBin_IsBondingMode(), 1);
  info("enet_port_trunk_group_1_members=\n");
  EXPECT_EQ(LibKestrunBin_IsBondingMode(), 0);
}

TEST_F(PortSettings, DhcpTestSaysWhatItRead) {
  info("enet_port_1_ip_address=dhcp\nenet_port_2_ip_address=192.168.1.5\n"
       "enet_port_trunk_group_1_members=1 2\n");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_IsNetIfDhcp("eth0"), 1);
  EXPECT_EQ(captured(),
            "LibKestrunBin_IsNetIfDhcp\nLibKestrunBin_IsNetIfDhcp eth\n"
            "LibKestrunBin_IsNetIfDhcp value = dhcp\nLibKestrunBin_IsNetIfDhcp returning 1\n");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_IsNetIfDhcp("eth1"), 0);
  EXPECT_EQ(captured(), "LibKestrunBin_IsNetIfDhcp\nLibKestrunBin_IsNetIfDhcp eth\n"
                        "LibKestrunBin_IsNetIfDhcp value = 192.168.1.5\n");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_IsNetIfDhcp("bond0"), 1);
  EXPECT_NE(captured().find("LibKestrunBin_IsNetIfDhcp bonding\n"), std::string::npos);
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_IsNetIfDhcp("wdev0"), 0);
  EXPECT_EQ(captured(), "LibKestrunBin_IsNetIfDhcp\n");
}

TEST_F(PortSettings, DnsFromSettingsThenResolver) {
  info("my_dns1=10.9.9.9\nenet_port_1_ip_address=192.168.1.5\n");
  root.write("/etc/resolv.conf", "search example.test\nnameserver 192.0.2.1\n# nameserver 6.6.6.6\n"
                                 "nameserver\t198.51.100.7 \noptions ndots:1\n");
  char dns[LIBKESTRUNBIN_DNS_SIZE];
  EXPECT_EQ(LibKestrunBin_GetDNS(1, 1, dns), 0);
  EXPECT_STREQ(dns, "10.9.9.9");
  EXPECT_EQ(LibKestrunBin_GetDNS(2, 1, dns), 0);
  EXPECT_STREQ(dns, "198.51.100.7");
  EXPECT_EQ(LibKestrunBin_GetDNS(3, 1, dns), -1);

  // Without a port address the settings' server does not count.
  info("my_dns1=10.9.9.9\n");
  EXPECT_EQ(LibKestrunBin_GetDNS(1, 1, dns), 0);
  EXPECT_STREQ(dns, "192.0.2.1");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetDNS(1, 0, dns), -1);
  EXPECT_EQ(captured(), "don't check resover setting.\n");

  // Whichever source it comes from, the text is cut to 127 characters: the
  // destination's 128 bytes are enough, and the byte after them stays untouched.
  const std::string longest(200, '7');
  for (bool from_settings : {true, false}) {
    if (from_settings) info("my_dns1=" + longest + "\nenet_port_1_ip_address=192.168.1.5\n");
    else info("");
    root.write("/etc/resolv.conf", "nameserver " + longest + "\n");
    char guarded[LIBKESTRUNBIN_DNS_SIZE + 1];
    std::memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(LibKestrunBin_GetDNS(1, 1, guarded), 0);
    EXPECT_EQ(std::string(guarded), longest.substr(0, 127)) << from_settings;
    EXPECT_EQ(guarded[LIBKESTRUNBIN_DNS_SIZE], '#') << from_settings;
  }

  root.remove("/etc/resolv.conf");
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetDNS(1, 1, dns), -1);
  EXPECT_EQ(captured(), "resover setting file(/etc/resolv.conf) is not exist!\n");
}

TEST_F(PortSettings, ReachabilityAsksEachServerItself) {
  root.write("/etc/resolv.conf", "nameserver 192.0.2.1\nnameserver -port=5353\nnameserver 192.0.2.2\n");
  // The first server times out, the second answers.
  kt::FakeTool& ns = root.fake("nslookup");
  ns.action("case \"$4\" in 192.0.2.1) echo ';; connection timed out; no servers could be reached';; "
            "*) echo 'Server: '\"$4\";; esac\n");
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
  int rc = -2;
  std::string out = entry(LibKestrunBin_IsDNSReachable, {"dnsreach", "-t", "1", "-r", "0"}, &rc);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out,
            "Checking reachability to 192.0.2.1 ... NG\n"
            "Checking reachability to -port=5353 ... NG\n"
            "Checking reachability to 192.0.2.2 ... OK\n");
  std::vector<kt::Call> calls = ns.calls();
  ASSERT_EQ(calls.size(), 2u);  // the option-like "address" is never handed over
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-timeout=1", "-retry=0", "192.0.2.1", "192.0.2.1"}));
  EXPECT_EQ(calls[1].args[2], "192.0.2.2");

  root.write("/etc/resolv.conf", "nameserver 192.0.2.1\n");
  setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
  out = entry(LibKestrunBin_IsDNSReachable, {"dnsreach"}, &rc);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ns.calls().back().args[0], "-timeout=3");
  EXPECT_EQ(ns.calls().back().args[1], "-retry=2");
}

}  // namespace
