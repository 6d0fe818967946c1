// The interface record and the host name change on real interfaces: a namespace
// holding eth0, eth1 and bond0 (a bridge without an address), with a decoy veth1
// listed before eth1 in /proc/net/dev. The root's kernel network files point at
// the namespace's own (SimRoot::link_kernel_net); the host name changes inside a
// UTS namespace of the test's child.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/fileio.h"
#include "misc/ifinfo.h"
#include "misc/misc.h"

namespace {

using namespace lanagent;

std::string dotted(uint32_t a) {
  in_addr x{a};
  return inet_ntoa(x);
}

std::string mac_text(const uint8_t m[6]) {
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

class MiscNetNs : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.61.2/24", "eth0");
    pc = &lab->add_host("pc", "10.21.0.10/16", "eth0");
    // The decoy comes first in /proc/net/dev.
    for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "veth1", "type", "veth", "peer", "name", "vpeer1"},
             {"ip", "link", "set", "veth1", "up"},
             {"ip", "link", "set", "vpeer1", "up"}})
      ASSERT_EQ(lab->exec(*nas, cmd).code, 0);
    lab->add_interface(*nas, "eth1", "10.21.0.4/16");
    for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "bond0", "type", "bridge"}, {"ip", "link", "set", "bond0", "up"}})
      ASSERT_EQ(lab->exec(*nas, cmd).code, 0);
    root.appliance().link_kernel_net();
  }

  // Runs fn inside the namespace (with its /sys and the root) and returns its text.
  std::string inside(const std::function<std::string()>& fn) {
    return lab->text_in_sys(*nas, [&] {
      kt::SimRoot::Use use(root);
      return fn();
    });
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  kt::SimRoot root;
};

TEST_F(MiscNetNs, InterfaceRecordWithCountersAndLease) {
  // Some traffic on eth1 (and its answers), none on the decoy.
  ASSERT_EQ(lab->run_in(*nas, [] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_aton("10.21.0.10", &to.sin_addr);
    for (int i = 0; i < 5; ++i) sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    usleep(200000);
    return 0;
  }), 0);
  root.write("/var/tmp/dhcpcstate", "DHCPCSTATE=bound\n");
  root.write("/etc/dhcpc/dhcpcd-eth1.info",
             "IPADDR=10.21.0.4\nGETTIME=1700000000\nLEASETIME=3600\nGATEWAY=10.21.0.1\nDHCPSID=10.21.0.10\n"
             "DNS=10.21.0.10,10.21.0.11\nDOMAIN=example.test\n");

  // The kernel may send a packet of its own (IPv6 housekeeping) at any time: take
  // the record between two identical readings of the kernel's counters.
  auto kernel_counters = [&] { return lab->exec(*nas, {"ip", "-s", "-j", "link", "show", "dev", "eth1"}).out; };
  std::string got, json;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string before = kernel_counters();
    got = inside([] {
      IfInfo info;
      std::strcpy(info.name, "eth1");
      const int r = libhq_GetIfInfo(&info, 1);
      std::string t = std::to_string(r) + " mac=" + mac_text(info.mac) + " ip=" + dotted(info.ip) +
                      " mask=" + dotted(info.mask) + " mtu=" + std::to_string(info.mtu) +
                      " dhcp=" + std::to_string(info.use_dhcp) + "\n";
      for (uint64_t c : info.counters) t += std::to_string(c) + " ";
      t += "\nlease " + std::to_string(info.lease.obtained) + " " + std::to_string(info.lease.lease_time) + " " +
           dotted(info.lease.gateway) + " " + dotted(info.lease.server) + " " + dotted(info.lease.dns[0]) + " " +
           dotted(info.lease.dns[1]) + " " + info.lease.domain + "\n";
      return t;
    });
    json = kernel_counters();
    if (json == before) break;
  }
  const size_t rx = json.find("\"rx\":"), tx = json.find("\"tx\":");
  ASSERT_NE(rx, std::string::npos) << json;
  const std::string want_head = "0 mac=" + kt::json_field(json, "address") + " ip=10.21.0.4 mask=255.255.0.0 mtu=1500 dhcp=1\n";
  EXPECT_EQ(got.substr(0, got.find('\n') + 1), want_head);
  const std::string counters = got.substr(got.find('\n') + 1, got.find("\nlease") - got.find('\n') - 1);
  const std::string want_counters = kt::json_field(json, "bytes", rx) + " " + kt::json_field(json, "packets", rx) + " " +
                                    kt::json_field(json, "errors", rx) + " " + kt::json_field(json, "dropped", rx);
  EXPECT_EQ(counters.substr(0, want_counters.size()), want_counters) << counters << "\n" << json;
  EXPECT_NE(kt::json_field(json, "packets", tx), "0");
  EXPECT_NE(counters.find(" " + kt::json_field(json, "bytes", tx) + " " + kt::json_field(json, "packets", tx) + " "),
            std::string::npos)
      << counters;
  EXPECT_EQ(got.substr(got.find("\nlease") + 1),
            "lease 1700000000 3600 10.21.0.1 10.21.0.10 10.21.0.10 10.21.0.11 example.test\n");

  // A fixed address: no lease read. An interface without IPv4: its MAC alone.
  root.write("/var/tmp/dhcpcstate", "DHCPCSTATE=fixip\n");
  const std::string bond = inside([] {
    IfInfo info;
    std::strcpy(info.name, "bond0");
    const int r = libhq_GetIfInfo(&info, 0);
    return std::to_string(r) + " " + mac_text(info.mac) + " " + dotted(info.ip) + " " + std::to_string(info.use_dhcp) +
           " " + std::to_string(info.lease.obtained);
  });
  const std::string bjson = lab->exec(*nas, {"ip", "-j", "link", "show", "dev", "bond0"}).out;
  EXPECT_EQ(bond, "0 " + kt::json_field(bjson, "address") + " 0.0.0.0 0 0");

  const std::string missing = inside([] {
    IfInfo info;
    std::strcpy(info.name, "eth2");
    return std::to_string(libhq_GetIfInfo(&info, 1));
  });
  EXPECT_EQ(missing, std::to_string(kErrNoInterface));
}

TEST_F(MiscNetNs, HostNameInItsOwnUtsNamespace) {
  char before[256] = {};
  gethostname(before, sizeof before);
  root.mkdir("/bin");
  ASSERT_EQ(symlink("/bin/hostname", root.path("/bin/hostname").c_str()), 0);
  root.write("/etc/hosts", "127.0.0.1 localhost\n192.168.61.2 OLD-NAS nas-alias\n10.0.0.1 OLD-NAS-2\n");

  const std::string got = inside([] {
    if (unshare(CLONE_NEWUTS) != 0 || sethostname("OLD-NAS", 7) != 0) return std::string("no uts namespace");
    const int r = libhq_SetApHostName("NEW-NAS", 0, "eth0");
    char now[256] = {};
    gethostname(now, sizeof now);
    char told[64] = {};
    GetHostName(told, sizeof told);
    return std::to_string(r) + " " + now + " " + told;
  });
  EXPECT_EQ(got, "0 NEW-NAS NEW-NAS");
  EXPECT_EQ(root.read("/etc/hosts"), "127.0.0.1 localhost\n10.0.0.1 OLD-NAS-2\n192.168.61.2 NEW-NAS\n");
  char after[256] = {};
  gethostname(after, sizeof after);
  EXPECT_STREQ(after, before);
}

}  // namespace
