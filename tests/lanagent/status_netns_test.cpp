// The client's feature and backup commands against a real daemon in another
// network namespace: what the client prints for each reply, and that a feature
// set from the client reaches the feature store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;

constexpr char kServicePassword[] = "servpass";

class StatusClient : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.50.2/24");
    pc = &lab->add_host("pc", "192.168.50.10/24");
    root.appliance().link_kernel_net();
    root.write("/etc/tavik/info", "workingmode=0\nmy_ipaddress=192.168.50.2\nmy_subnetmask=255.255.255.0\n");
    root.write("/bin/hostname", "#!/bin/sh\necho KS-UNIT\n", 0755);
    root.write("/etc/lanagent_server.passwd", kt::password_hash(kServicePassword) + "\n", 0600);
    root.feature_store({});
    root.mkdir("/usr/local/bin");
    for (const char* name : {"putfeat", "showfeat"})
      ASSERT_EQ(symlink(kt::bin(name).c_str(), root.path(std::string("/usr/local/bin/") + name).c_str()), 0);
    ASSERT_EQ(root.run({kt::bin("putfeat"), "-f", "SERIES_NAME=KS-4200", "SUPPORT_RAID=off",
                        "DEVICE_NETWORK_PRIMARY=eth0"}).code, 0);
    root.write("/etc/nas_feature", listing());
    root.write("/etc/tavik/backup1", "name=Daily\nstart_time=01:30\nstatus=done\ntype=day\noverwrite=off\nweek=Sun\n");
    root.write("/etc/tavik/backup2",
               "name=Nightly\nstart_time=03:00\nstatus=err\ntype=week\noverwrite=on_del\nweek=Sat\nweek_type=1\n"
               "mirror=on\nforce=on\nkeep_generation=4\nmonth=7\nfolder=/mnt/array1/share<>/mnt/usbdisk1/bk\n");
    Args env = root.env();
    env.push_back("KESTRUN_LOG_FILE=" + root.path("/var/log/test-syslog"));
    lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, env, root.path("/tmp/daemon.out"));
    ASSERT_TRUE(kt::wait_until([&] { return client({"-c", "get_backup_info"}).out.find("name=") == 0; }))
        << "the daemon does not answer";
  }

  std::string listing() const { return root.run({kt::bin("showfeat")}).out; }

  kt::RunResult client(Args args) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*pc, argv, {"KESTRUN_ROOT=" + pc_root.dir(), std::string("LANAGENT_SERVICE_PASSWORD=") + kServicePassword});
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  kt::SimRoot root, pc_root;
};

TEST_F(StatusClient, Features) {
  EXPECT_EQ(client({"-c", "get_feature", "-H", "KS-UNIT", "-F", "SERIES_NAME"}).out, "\"KS-4200\"\n");
  const std::string verbose = client({"-c", "get_feature", "-H", "KS-UNIT", "-F", "SUPPORT_RAID", "-v"}).out;
  EXPECT_NE(verbose.find("get command reply.\nacph->result=0\nacph->option_size = 78\npracpfp->len=3\n"
                         "SUPPORT_RAID=off\n"),
            std::string::npos)
      << verbose;

  kt::RunResult r = client({"-c", "set_feature", "-H", "KS-UNIT", "-F", "SUPPORT_RAID", "-V", "on", "-v"});
  EXPECT_EQ(r.out.rfind("feature->key=SUPPORT_RAID\nfeature->val=on\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("acph->result=0\nacph->option_size = 77\npracpfp->len=2\nSUPPORT_RAID=on\n"), std::string::npos)
      << r.out;
  EXPECT_NE(listing().find("SUPPORT_RAID=on\n"), std::string::npos);
  EXPECT_EQ(client({"-c", "get_feature", "-H", "KS-UNIT", "-F", "SUPPORT_RAID"}).out, "on\n");

  // Refusals print the echoed value (or nothing) and the command's failure.
  EXPECT_EQ(client({"-c", "set_feature", "-H", "KS-UNIT", "-F", "bootdelay", "-V", "0"}).out,
            "0\nfailed to set feature!\n");
  EXPECT_EQ(client({"-c", "get_feature", "-H", "KS-UNIT", "-F", "NO_SUCH"}).out, "\nfailed to get feature!\n");
}

TEST_F(StatusClient, BackupInfo) {
  EXPECT_EQ(client({"-c", "get_backup_info", "-C", "2"}).out,
            "name=Nightly\nstart_time=03:00\nstatus=0x00000008\ntype=0x00000008\nweek=0x00000140\n"
            "workmode=0x00280010\nkeep_generation=0x04\nmonth=0x07\nfolder=/mnt/array1/share<>/mnt/usbdisk1/bk\n");
  EXPECT_EQ(client({"-c", "get_backup_info"}).out,
            "name=Daily\nstart_time=01:30\nstatus=0x00000004\ntype=0x00000004\nweek=0x00000001\n"
            "workmode=0x00000001\nkeep_generation=0x00\nmonth=0x00\nfolder=\n");
  EXPECT_EQ(client({"-c", "get_backup_info", "-C", "9"}).out, "failed\n");
}

}  // namespace
