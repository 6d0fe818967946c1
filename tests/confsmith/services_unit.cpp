// The system services' settings readers and value checks, in-process (also on
// the ARM target).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/fileio.h"
#include "system_services.h"

using namespace confsmith;

namespace {

struct CheckCase {
  const char* text;
  bool quad, prefix, hw, name, blank;
};

TEST(ConfsmithValueChecks, WhatEachValueMustBe) {
  const CheckCase cases[] = {
      {"192.168.11.0", true, false, false, true, false},
      {"0.0.0.0", true, false, false, true, false},
      {"255.255.255.255", true, false, false, true, false},
      {"192.168.11.256", false, false, false, true, false},
      {"192.168.11", false, false, false, true, false},
      {"192.168.11.1.5", false, false, false, true, false},
      {"192.168.011.1", true, false, false, true, false},
      {"1.2.3.1000", false, false, false, true, false},
      {"1.2.3.4;}", false, false, false, false, false},
      {"1..3.4", false, false, false, true, false},
      {"24", false, true, false, true, false},
      {"32", false, true, false, true, false},
      {"33", false, false, false, true, false},
      {"0", false, true, false, true, false},
      {"-1", false, false, false, false, false},
      {"02:aa:BB:00:00:01", false, false, true, false, false},
      {"02:aa:BB:00:00", false, false, false, false, false},
      {"02-aa-bb-00-00-01", false, false, false, true, false},
      {"02:aa:bb:00:00:0g", false, false, false, false, false},
      {"pc_1.office-lan", false, false, false, true, false},
      {"-pc", false, false, false, false, false},
      {"pc 1", false, false, false, false, true},
      {"pc\t1", false, false, false, false, true},
      {"pc\x7f", false, false, false, false, true},
      {"", false, false, false, false, false},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(is_dotted_quad(c.text), c.quad) << c.text;
    EXPECT_EQ(is_prefix_length(c.text), c.prefix) << c.text;
    EXPECT_EQ(is_hw_address(c.text), c.hw) << c.text;
    EXPECT_EQ(is_dhcp_name(c.text), c.name) << c.text;
    EXPECT_EQ(has_blank_or_control(c.text), c.blank) << c.text;
  }
}

class ConfsmithServiceSettings : public ::testing::Test {
 protected:
  void SetUp() override { root.write("/etc/nas_feature", "DEVICE_NETWORK_NUM=3\n"); }
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
};

TEST_F(ConfsmithServiceSettings, IscsiTargetsInFileAndIndexOrder) {
  root.write("/etc/tavik/iscsi_disks1",
             "iscsi_device0_target=a0\niscsi_device2_target=a2\niscsi_device0_MaxBurstLength=4096\n"
             "iscsi_device2_MaxBurstLength=1\niscsi_device2_authtype=simplex\niscsi_device0_ip_restrict=on\n");
  root.write("/etc/tavik/iscsi_disks2", "iscsi_device0_target=b0\niscsi_device2_target=b2\n");
  root.write("/etc/tavik/iscsi_disks4", "iscsi_device0_target=d0\n");  // behind a missing file
  Model model;
  std::vector<IscsiDisk> disks;
  EXPECT_EQ(load_iscsi_disks(model.settings(), &disks), 1);
  std::vector<std::string> names;
  for (const IscsiDisk& d : disks) names.push_back(d.target + "/" + std::to_string(d.device_index));
  EXPECT_EQ(names, (std::vector<std::string>{"a0/0", "a2/2", "b0/0", "b2/2", "d0/0"}));
  // The tuning keys of every target are those of index 0; the rest its own.
  EXPECT_EQ(disks[1].max_burst_length, 4096);
  EXPECT_EQ(disks[1].ip_restrict, "on");
  EXPECT_EQ(disks[1].authtype, "simplex");
  EXPECT_EQ(disks[0].authtype, "");
}

TEST_F(ConfsmithServiceSettings, SnmpChainsQuotesAndSwitches) {
  root.write("/etc/tavik/snmp",
             "community_name='ro\"x'\n"
             "trap_notify=on\n"
             "trap_notify_ip_1=10.0.0.1\ntrap_notify_community_name_1=\"t1\"\n"
             "trap_notify_ip_2=10.0.0.300\ntrap_notify_community_name_2=t2\n"
             "trap_notify_ip_3=10.0.0.3\n"
             "trap_notify_ip_4=10.0.0.4\ntrap_notify_community_name_4=t4\n"
             "use_local_access_control=\"1\"\n"
             "eth0_local_access=enable\neth1_local_access=disabled\n"
             "use_ipbase_access_control=on\n"
             "acceptable_ipaddr_1=192.168.1.0\nacceptable_netmask_1=255.255.255.0\n"
             "acceptable_ipaddr_2=10.0.0.5\n"
             "acceptable_ipaddr_3=10.0.0.6\nacceptable_netmask_3=bad\n");
  Model model;
  SnmpSettings snmp;
  ASSERT_EQ(load_snmp(model, &snmp), 0);
  EXPECT_EQ(snmp.community, "rox");
  ASSERT_EQ(snmp.traps.size(), 2u);  // newest first; the bad address and the one without a community dropped
  EXPECT_EQ(snmp.traps[0].address, "10.0.0.4");
  EXPECT_EQ(snmp.traps[1].community, "t1");
  EXPECT_TRUE(snmp.trap_enabled);
  EXPECT_EQ(snmp.use_lac, 1);
  ASSERT_EQ(snmp.lac.size(), 2u);
  EXPECT_EQ(snmp.lac[0].ifname, "eth1");
  EXPECT_EQ(snmp.lac[0].state, 2);
  EXPECT_EQ(snmp.use_ipbase, 1);
  ASSERT_EQ(snmp.acceptable.size(), 3u);
  EXPECT_EQ(snmp.acceptable[0].mask, 0u);
  EXPECT_EQ(snmp.acceptable[1].address, "10.0.0.5");
  EXPECT_EQ(snmp.acceptable[2].mask, 0xffffff00u);
  EXPECT_EQ(SearchLACInfoByIfName(snmp.lac, "eth"), &snmp.lac[0]);  // the first whose name begins so
  EXPECT_EQ(SearchLACInfoByIfName(snmp.lac, "eth0"), &snmp.lac[1]);
  EXPECT_EQ(SearchLACInfoByIfName(snmp.lac, "eth2"), nullptr);

  // Only exactly "on" switches traps on; without the file nothing is on.
  for (const char* value : {"ON", "\"on\"", "on "}) {
    root.write("/etc/tavik/snmp", std::string("trap_notify=") + value + "\ntrap_notify_ip_1=10.0.0.1\n"
                                  "trap_notify_community_name_1=t1\nuse_local_access_control=off\n");
    Model again;
    ASSERT_EQ(load_snmp(again, &snmp), 0);
    EXPECT_FALSE(snmp.trap_enabled) << value;
    EXPECT_EQ(snmp.use_lac, 2);
    EXPECT_EQ(snmp.use_ipbase, 2);
  }
  root.remove("/etc/tavik/snmp");
  Model none;
  EXPECT_EQ(load_snmp(none, &snmp), -1);
  EXPECT_EQ(snmp.use_lac, 0);
}

TEST(ConfsmithPrivateFiles, FixedModeWhateverTheOldFileHad) {
  kt::SimRoot root;
  root.write("/etc/secret.conf", "old\n", 0644);
  ASSERT_EQ(kestrun::replace_file_mode(root.path("/etc/secret.conf"), "new\n", 0600), 0);
  struct stat st {};
  ASSERT_EQ(stat(root.path("/etc/secret.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(root.read("/etc/secret.conf"), "new\n");
  // The plain writer still keeps an old file's mode.
  chmod(root.path("/etc/secret.conf").c_str(), 0640);
  ASSERT_EQ(kestrun::replace_file(root.path("/etc/secret.conf"), "again\n"), 0);
  ASSERT_EQ(stat(root.path("/etc/secret.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
