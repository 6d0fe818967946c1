// The client's storage queries against a real daemon in another network
// namespace: what the client prints for each reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;

// The commands that keep waiting end with the receive step's time-out line.
constexpr char kTimeout[] = ">RecvFromSocket:timeout:Connection timed out\n";

class StorageClient : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.50.2/24");
    pc = &lab->add_host("pc", "192.168.50.10/24");
    root.appliance().link_kernel_net();
    root.write("/etc/tavik/info", "workingmode=0\nmy_ipaddress=192.168.50.2\nmy_subnetmask=255.255.255.0\n");
    root.write("/bin/hostname", "#!/bin/sh\necho KS-UNIT\n", 0755);
    root.write("/etc/nas_feature", "SERIES_NAME=\"KS-4200\"\nMAX_ARRAY_NUM=1\nMAX_DISK_NUM=2\nMAX_USBDISK_NUM=1\n"
                                   "DEVICE_NETWORK_PRIMARY=eth0\n");
    root.write("/etc/tavik/diskinfo", "array1=raid1\ndisk1=array1\ndisk2=array1\nusb_disk1=usbdisk1\n");
    root.write("/dev/disk1", "");
    root.write("/dev/disk2", "");
    root.write("/tmp/pvlist", "/dev/md2<>/dev/lvm_array1<>array1<>\n");
    root.write("/tmp/lvlist", "/dev/lvm_array1/lvm110_share<>array1<>1G\n");
    root.write("/proc/mounts", "rootfs / rootfs rw 0 0\n");
    lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, root.env(), root.path("/tmp/daemon.out"));
    ASSERT_TRUE(kt::wait_until([&] { return client({"-c", "get_raid_info"}).out.find("len=") == 0; }))
        << "the daemon does not answer";
  }

  kt::RunResult client(Args args) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*pc, argv, {"KESTRUN_ROOT=" + pc_root.dir()});
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  kt::SimRoot root, pc_root;
};

TEST_F(StorageClient, Summary) {
  EXPECT_EQ(client({"-c", "get_raid_info"}).out,
            "len=96\nmax_array_count=1\nmax_hdd_count=2\nmax_usb_count=1\nlvm volume count=1\npkt_ver=0x00010000\n"
            "---diskinfo---\n"
            " array1 status 4 lvm 1 lvm_cnt 1\n"
            " disk1 status 19 status_index 1 lvm 0 lvm_cnt 0\n"
            " disk2 status 19 status_index 1 lvm 0 lvm_cnt 0\n"
            " usb_disk1 status 2\n"
            "--------------\n");
  root.write("/etc/nas_feature", "MAX_ARRAY_NUM=1\nMAX_DISK_NUM=999\nMAX_USBDISK_NUM=1\n");
  EXPECT_EQ(client({"-c", "get_raid_info"}).out, "failed\n");
}

TEST_F(StorageClient, VolumeTableAndDetail) {
  std::string want =
      "---disk1---\n hdd_type 4 raid1\n fs_type 0\n block_size 512\n block_all 2048\n block_free 0\n"
      " block_free_user 0\n path /mnt/array1\n------------\n";
  for (int i = 1; i < 8; ++i)
    want += "---disk1---\n hdd_type 0 unknow type\n fs_type 0\n block_size 0\n block_all 0\n block_free 0\n"
            " block_free_user 0\n path \n------------\n";
  EXPECT_EQ(client({"-c", "info_raid"}).out, want + kTimeout);

  const std::string array1 =
      " hdd_type 4 raid1\n index 1\n fs_type 0\n block_size 512\n block_all 2048\n block_free 0\n"
      " block_free_user 0\n path /mnt/array1\n------------\n";
  EXPECT_EQ(client({"-c", "get_hdd_info_detail", "-C", "array1"}).out, "---array1---\n" + array1 + kTimeout);
  // A member disk is answered as its array, under the kind asked for.
  EXPECT_EQ(client({"-c", "get_hdd_info_detail", "-C", "disk2"}).out, "---disk1---\n" + array1 + kTimeout);
  EXPECT_EQ(client({"-c", "get_hdd_info_detail", "-C", "usb1"}).out,
            "---USB1---\n hdd_type 0 unknow type\n index 0\n fs_type 0\n block_size 0\n block_all 0\n"
            " block_free 0\n block_free_user 0\n path \n------------\n" + std::string(kTimeout));
  EXPECT_EQ(client({"-c", "get_hdd_info_detail", "-C", "array2"}).out, std::string("failed\n") + kTimeout);
}

TEST_F(StorageClient, LvmVolumes) {
  EXPECT_EQ(client({"-c", "get_lvm_volume_info"}).out, std::string("lvm volume count=1\nlvm volume index[0]=110\n") + kTimeout);
  // Volume 110 is not mounted; volume 130 does not exist.
  EXPECT_EQ(client({"-c", "get_lvm_info_detail"}).out, std::string("failed\n") + kTimeout);
  EXPECT_EQ(client({"-c", "get_lvm_info_detail", "-C", "130"}).out, std::string("failed\n") + kTimeout);
  for (const char* bad : {"109", "421"}) {
    const kt::RunResult r = client({"-c", "get_lvm_info_detail", "-C", bad});
    EXPECT_EQ(r.out, "Error: invalid argument! \n") << bad;
    EXPECT_EQ(r.code, 0);
  }
}

}  // namespace
