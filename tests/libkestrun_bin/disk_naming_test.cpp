// Slot names and kernel device names: the platform tables, the disk path and
// extension slot files, the fallbacks without a table, and the slot tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_fixture.h"
#include "harness.h"
#include "kestrun_bin.h"

namespace {

using disks::Platform;

class DiskNaming : public ::testing::Test {
 protected:
  void SetUp() override { root.appliance(); }

  // The slot name of a device ("<-1>" on failure).
  std::string slot(const std::string& dev) {
    char out[64] = {};
    return LibKestrunBin_GetDisknameFromDevname(dev.c_str(), out, sizeof out) == 0 ? out : "<-1>";
  }
  std::string device(const std::string& name) {
    char out[64] = {};
    return LibKestrunBin_GetDevnameFromDiskname(name.c_str(), out, sizeof out) == 0 ? out : "<-1>";
  }
  std::string scsi_id(const std::string& name) {
    char out[64] = {};
    return LibKestrunBin_GetScsiIDFromDiskname(name.c_str(), out, sizeof out) == 0 ? out : "<-1>";
  }
  void feature(const std::string& lines) {
    root.write("/etc/nas_feature", "MAX_DISK_NUM=4\nSUPPORT_RAID=on\n" + lines);
  }

  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
};

struct Disk {
  const char* dev;
  const char* devpath;
};

// Each case lays its disks down on a fresh tree and asks both directions.
struct TableCase {
  Platform platform;
  bool fresh;
  std::vector<Disk> disks;
  std::vector<std::pair<std::string, std::string>> names;  // device -> slot name, both ways
};

TEST_F(DiskNaming, PlatformTablesBothWays) {
  const std::vector<TableCase> cases = {
      // pinora: four internal hosts, two USB controllers (alternative positions).
      {Platform::kPinora,
       true,
       {{"sda", "platform/sata_mv.0/host0/target0:0:0/0:0:0:0"},
        {"sdb", "platform/sata_mv.0/host2/target2:0:0/2:0:0:0"},
        {"sdc", "pci0000:00/0000:00:1d.7/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0"},
        {"sdd", "pci0000:00/0000:00:1c.0/0000:04:00.0/usb3/3-1/3-1:1.0/host7/target7:0:0/7:0:0:0"},
        {"sde", "pci0000:00/0000:00:1c.0/0000:04:00.0/usb3/3-2/3-2:1.0/host8/target8:0:0/8:0:0:0"}},
       {{"sda", "disk1"}, {"sdb", "disk3"}, {"sdc", "usbdisk2"}, {"sdd", "usbdisk4"}, {"sde", "usbdisk3"}}},
      // The same on an old kernel's layout.
      {Platform::kPinora,
       false,
       {{"sda", "platform/sata_mv.0/host0/target0:0:0/0:0:0:0"},
        {"sdb", "platform/sata_mv.0/host2/target2:0:0/2:0:0:0"},
        {"sdc", "pci0000:00/0000:00:1d.7/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0"}},
       {{"sda", "disk1"}, {"sdb", "disk3"}, {"sdc", "usbdisk1"}}},
      // cedrix: SAS slots (both alternatives), hosts 1, 2, 7, 8, hub ports, the boot disk.
      {Platform::kCedrix,
       true,
       {{"sda", "pci0000:00/0000:00:01.0/0000:01:00.0/host0/port-0:0/end_device-0:0/target0:0:0/0:0:0:0"},
        {"sdb", "pci0000:00/0000:00:01.0/0000:01:00.0/host0/target0:0:3/0:0:3:0"},
        {"sdc", "pci0000:00/0000:00:1f.2/host2/target2:0:0/2:0:0:0"},
        {"sdd", "pci0000:00/0000:00:1f.2/host7/target7:0:0/7:0:0:0"},
        {"sde", "pci0000:00/0000:00:1f.2/host8/target8:0:0/8:0:0:0"},
        {"sdf", "pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4/2-1.4:1.0/host9/target9:0:0/9:0:0:0"},
        {"sdg", "pci0000:00/0000:00:1d.0/usb2/2-1/2-1.3/2-1.3:1.0/host10/target10:0:0/10:0:0:0"},
        {"sdh", "pci0000:00/0000:00:1f.2/host6/target6:0:0/6:0:0:0"}},
       {{"sda", "disk1"},
        {"sdb", "disk4"},
        {"sdc", "disk10"},
        {"sdd", "disk11"},
        {"sde", "disk12"},
        {"sdf", "usbdisk1"},
        {"sdg", "usbdisk2"},
        {"sdh", "bootdisk1"}}},
      // ostrel: paths with the controller; USB entries without ports match by path.
      {Platform::kOstrel,
       true,
       {{"sda", "pci0000:00/0000:00:1f.2/host3/target3:0:0/3:0:0:0"},
        {"sdb", "pci0000:00/0000:00:1c.0/0000:02:00.0/host1/port-1:1/end_device-1:1/target1:0:1/1:0:1:0"},
        {"sdc", "pci0000:00/0000:00:1a.0/usb1/1-1/1-1.3/1-1.3:1.0/host11/target11:0:0/11:0:0:0"}},
       {{"sda", "disk1"}, {"sdb", "disk10"}, {"sdc", "usbdisk2"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const TableCase& c = cases[i];
    root.remove("/sys");
    disks::kernel(root, c.fresh);
    disks::platform(root, c.platform);
    for (const Disk& d : c.disks) disks::add_disk(root, d.dev, d.devpath, c.fresh);
    for (const auto& [dev, name] : c.names) {
      EXPECT_EQ(slot(dev), name);
      EXPECT_EQ(slot("/dev/" + dev + "\n"), "/dev/" + name);
      EXPECT_EQ(device(name), dev);
      EXPECT_EQ(device("/dev/" + name), "/dev/" + dev);
    }
  }
}

TEST_F(DiskNaming, TwelveBaySlotNumbersAreWhole) {
  disks::kernel(root, true);
  disks::platform(root, Platform::kCedrix);
  // Only bays 10 to 12 hold disks: disk1 must not find disk10's device.
  disks::add_disk(root, "sdc", "pci0000:00/0000:00:1f.2/host2/target2:0:0/2:0:0:0", true);
  disks::add_disk(root, "sdd", "pci0000:00/0000:00:1f.2/host7/target7:0:0/7:0:0:0", true);
  EXPECT_EQ(device("disk1"), "<-1>");
  EXPECT_EQ(device("disk10"), "sdc");
  EXPECT_EQ(device("disk11"), "sdd");
  EXPECT_EQ(device("disk1x"), "<-1>");
  EXPECT_EQ(slot("sdc"), "disk10");
}

TEST_F(DiskNaming, RefusalsAndMisses) {
  disks::kernel(root, true);
  disks::platform(root, Platform::kPinora);
  // The component after the USB entry's path is not usb<N>: passed over.
  disks::add_disk(root, "sdc", "pci0000:00/0000:00:1d.7/0000:05:00.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", true);
  disks::add_disk(root, "sda", "platform/sata_mv.0/host1/target1:0:0/1:0:0:0", true);
  EXPECT_EQ(slot("sdc"), "<-1>");
  EXPECT_EQ(slot("sdz"), "<-1>");               // no such link
  EXPECT_EQ(slot("../block/sda"), "<-1>");      // a '/' in the name
  EXPECT_EQ(device("usbdisk1"), "<-1>");
  EXPECT_EQ(device("disk9"), "<-1>");
  EXPECT_EQ(device("hdd2"), "<-1>");            // no "disk" and no prefixed entry
  // A name that does not fit is refused, never cut.
  char small[5];
  EXPECT_EQ(LibKestrunBin_GetDisknameFromDevname("sda", small, sizeof small), -1);
  char fits[6];
  EXPECT_EQ(LibKestrunBin_GetDisknameFromDevname("sda", fits, sizeof fits), 0);
  EXPECT_STREQ(fits, "disk2");
}

TEST_F(DiskNaming, ScsiAddressOfSlots) {
  disks::kernel(root, true);
  disks::platform(root, Platform::kPinora);
  disks::add_disk(root, "sdb", "platform/sata_mv.0/host2/target2:0:0/2:0:0:0", true);
  from_cmdline = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(scsi_id("disk3"), "2:0:0:0");
  EXPECT_EQ(scsi_id("sdb"), "2:0:0:0");  // the name look-up inside prints nothing
  EXPECT_EQ(scsi_id("usbdisk1"), "<-1>");
  EXPECT_EQ(scsi_id("bootdisk1"), "<-1>");
  EXPECT_EQ(scsi_id("disk7"), "<-1>");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2:0:0:0\n2:0:0:0\n");
  EXPECT_EQ(from_cmdline, 1);
  from_cmdline = 0;
  disks::platform(root, Platform::kOstrel);  // a table without addresses: empty
  EXPECT_EQ(scsi_id("disk1"), "");
  disks::platform(root, Platform::kNone);
  EXPECT_EQ(scsi_id("disk1"), "<-1>");
}

TEST_F(DiskNaming, DiskPathFile) {
  disks::kernel(root, true);
  disks::platform(root, Platform::kPinora);
  disks::add_disk(root, "sda", "platform/x/host4/target4:0:0/4:0:0:0", true);
  disks::add_disk(root, "sdb", "platform/x/host5/target5:0:0/5:0:0:0", true);
  disks::add_disk(root, "sdc", "platform/x/host14/target14:0:0/14:0:0:0", true);
  disks::add_disk(root, "sdd", "pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4/2-1.4:1.0/host9/target9:0:0/9:0:0:0", true);
  const std::string good =
      "; internal bays\n"
      "# a comment too\n"
      "HDD_DISKNAME=hdd\n"
      "HDD_INTERNAL=1,\thost4/target4:0:0/4:0:0:0,\t4:0:0:0\n"
      "  HDD_INTERNAL = 2,\thost5/target5:0:0/5:0:0:0,\t5:0:0:0   trailing\n"
      "HDD_INTERNAL=10,\thost14/target14:0:0/14:0:0:0,\t14:0:0:0\n"
      "USB_DISKNAME=usbhdd\n"
      "HDD_USB=1,\tpci0000:00/0000:00:1d.0,\t1,\t4\n"
      "OTHER_KEY=ignored\n";
  root.write("/etc/diskpath.conf", good);
  EXPECT_EQ(slot("sda"), "hdd1");
  EXPECT_EQ(slot("/dev/sdb"), "/dev/hdd2");
  EXPECT_EQ(slot("sdc"), "hdd10");
  EXPECT_EQ(slot("sdd"), "usbhdd1");
  EXPECT_EQ(device("hdd2"), "sdb");
  EXPECT_EQ(device("hdd1"), "sda");  // hdd1 is not hdd10
  EXPECT_EQ(device("hdd10"), "sdc");
  EXPECT_EQ(device("usbhdd1"), "sdd");
  EXPECT_EQ(device("disk1"), "<-1>");  // the file replaces the built-in table
  EXPECT_EQ(scsi_id("hdd10"), "14:0:0:0");

  testing::internal::CaptureStdout();
  EXPECT_EQ(LibKestrunBin_DumpDiskPathConfig(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HDD_DISKNAME=hdd\nUSB_DISKNAME=usbhdd\n;\n"
            "HDD_INTERNAL=1,\thost4/target4:0:0/4:0:0:0,\t4:0:0:0\n"
            "HDD_INTERNAL=2,\thost5/target5:0:0/5:0:0:0,\t5:0:0:0\n"
            "HDD_INTERNAL=10,\thost14/target14:0:0/14:0:0:0,\t14:0:0:0\n"
            "HDD_USB=1,\tpci0000:00/0000:00:1d.0,\t1,\t4\n");

  // One invalid entry discards the whole file: the built-in table is used again.
  for (const char* bad : {"HDD_USB=1,\tpci0000:00/0000:00:1d.0,\t0,\t4\n", "HDD_INTERNAL=0,\thost4,\t4:0:0:0\n",
                          "HDD_INTERNAL=3,\thost4\n", "HDD_BOOT=1\n", "HDD_USB=2,\t,\t1,\t-1\n"}) {
    SCOPED_TRACE(bad);
    root.write("/etc/diskpath.conf", good + bad);
    struct disk_path* parsed = get_DiskOrderConfig();
    EXPECT_EQ(parsed, nullptr);
    disk_path_free(parsed);
    EXPECT_EQ(LibKestrunBin_GetPlatformDiskSet(), pinora_disk_set);
    EXPECT_EQ(slot("sda"), "<-1>");
  }
  root.write("/etc/diskpath.conf", "; nothing but comments\n");
  EXPECT_EQ(LibKestrunBin_GetPlatformDiskSet(), pinora_disk_set);
}

TEST_F(DiskNaming, ExtensionSlotFile) {
  disks::kernel(root, true);
  const std::string card = disks::pci_line("19120015");
  disks::platform(root, Platform::kPinora, card);
  disks::add_disk(root, "sdf", "pci0000:00/0000:00:1c.0/0000:03:00.0/host9/target9:0:0/9:0:0:0", true);
  disks::add_disk(root, "sdg", "pci0000:00/0000:00:1c.0/0000:03:00.0/usb5/5-2/5-2:1.0/host10/target10:0:0/10:0:0:0",
                  true);
  const std::string conf =
      "dump_config=yes\n"
      "EXTSLOT1_SATADISKNAME=extdisk\n"
      "[1912:0015]\n"
      "extslot1=SATA,\t5,\t0000:03:00.0/host9,\t9:0:0:0\n"
      "extslot2=USB,\t7,\t0000:03:00.0,\t2,\t-1\n"
      "[1033:0194]\n"
      "extslot1=SATA,\t6,\t0000:03:00.0/host9,\t9:0:0:0\n";
  root.write("/etc/extslot.conf", conf);
  // Not in the main table: the section of the detected card applies.
  testing::internal::CaptureStdout();
  EXPECT_EQ(slot("sdf"), "extdisk5");
  EXPECT_EQ(slot("sdg"), "usbdisk7");
  EXPECT_EQ(device("usbdisk7"), "sdg");
  EXPECT_EQ(device("extdisk5"), "sdf");
  const std::string dumped = testing::internal::GetCapturedStdout();
  EXPECT_NE(dumped.find(";/etc/extslot.conf\nEXTSLOT1_SATADISKNAME=extdisk\n;\n"
                        "extslot1=SATA,\t5,\t0000:03:00.0/host9,\t9:0:0:0\n"
                        "extslot2=USB,\t7,\t0000:03:00.0,\t2,\t-1\n"),
            std::string::npos)
      << dumped;

  // A foreign card: only the other section applies.
  disks::platform(root, Platform::kPinora, disks::pci_line("10330194"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(slot("sdf"), "extdisk6");
  EXPECT_EQ(slot("sdg"), "<-1>");
  testing::internal::GetCapturedStdout();

  // A slot out of range discards the file, with the offending line shown.
  root.write("/etc/extslot.conf", conf + "extslot5=SATA,\t8,\thost9,\t9:0:0:0\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(slot("sdf"), "<-1>");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "/etc/extslot.conf parse error LINE=extslot5=SATA,\t8,\thost9,\t9:0:0:0\n"),
            std::string::npos);
}

// Without a table: platforms the probe does not know (or veltra), both kernels.
TEST_F(DiskNaming, FallbackDeviceToSlot) {
  struct Case {
    const char* features;
    bool fresh;
    const char* devpath;
    const char* name;
  } cases[] = {
      {"INTERNAL_SCSI_TYPE=multi-host\n", true, "platform/sata_mv.0/ata2/host1/target1:0:0/1:0:0:0", "disk2"},
      {"INTERNAL_SCSI_TYPE=multi-host\n", true, "pci0000:00/0000:00:1f.2/host3/target3:0:0/3:0:0:0", "disk4"},
      {"INTERNAL_SCSI_TYPE=multi-host\n", false, "pci0000:00/0000:00:1f.2/host3/target3:0:0/3:0:0:0", "disk4"},
      {"INTERNAL_SCSI_TYPE=multi-id\n", true, "pci0000:00/0000:00:1c.0/0000:02:00.0/host0/target0:0:2/0:0:2:0",
       "disk3"},
      {"INTERNAL_SCSI_TYPE=multi-id\n", true, "pci0000:00/0000:00:1f.2/host0/target0:0:2/0:0:2:0", "<-1>"},
      {"USB_TREE_TYPE=multi-roothub\n", true,
       "platform/orion-ehci.0/ehci0/usb3/3-1/3-1:1.0/host6/target6:0:0/6:0:0:0", "usbdisk3"},
      {"USB_TREE_TYPE=single-roothub\n", true,
       "platform/soc/orion-ehci.0/ehci/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0", "usbdisk2"},
      {"USB_TREE_TYPE=single-roothub+hub\n", true,
       "platform/soc/orion-ehci.0/ehci/usb1/1-1/1-1.3/1-1.3:1.0/host6/target6:0:0/6:0:0:0", "usbdisk3"},
      {"USB_TREE_TYPE=pinora-platform\n", true,
       "pci0000:00/0000:00:1c.0/0000:04:00.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0", "usbdisk2"},
      {"USB_TREE_TYPE=pinora-platform\n", true,
       "pci0000:00/0000:00:1c.0/0000:04:00.0/usb1/1-1/1-1:1.0/host7/target7:0:0/7:0:0:0", "usbdisk4"},
      {"USB_TREE_TYPE=pinora-platform\n", true,
       "pci0000:00/0000:00:1c.0/0000:04:00.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0", "usbdisk3"},
      {"USB_TREE_TYPE=pinora-platform\n", true,
       "pci0000:00/0000:00:1c.0/0000:04:00.0/usb5/5-1/5-1:1.0/host7/target7:0:0/7:0:0:0", "usbdisk5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.features) + c.devpath);
    root.remove("/sys");
    disks::kernel(root, c.fresh);
    disks::platform(root, Platform::kNone);
    feature(c.features);
    disks::add_disk(root, "sdb", c.devpath, c.fresh);
    EXPECT_EQ(slot("sdb"), c.name);
  }
}

TEST_F(DiskNaming, FallbackVeltraUsbBySerial) {
  disks::kernel(root, true);
  disks::platform(root, Platform::kNone);
  feature("PRODUCT_SERIES=\"HM7K\"\nUSB_TREE_TYPE=veltra-platform\n");
  ASSERT_EQ(LibKestrunBin_GetPlatform(), KESTRUN_PLATFORM_VELTRA);
  disks::add_disk(root, "sdc", "pci0000:00/0000:00:1d.0/usb2/2-2/2-2:1.0/host6/target6:0:0/6:0:0:0", true);
  root.write("/var/tmp/devlink", "sdc=/dev/usbdisk2\n");
  root.write("/proc/bus/usb/devices",
             "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n"
             "S:  SerialNumber=0000:00:1d.7\n"
             "T:  Bus=02 Lev=01 Prnt=01 Port=01 Cnt=01 Dev#=  2 Spd=480 MxCh= 0\n"
             "S:  Manufacturer=Example\n"
             "S:  SerialNumber=KS00A1B2C3 \n");
  EXPECT_EQ(slot("sdc"), "<-1>");  // no serial recorded for the slot yet
  root.write("/etc/tavik/diskinfo", "usb_disk2=usb-KS00A1B2C3-0:0\n");
  EXPECT_EQ(slot("sdc"), "usbdisk2");
  // Bus 2 gives the key 2-2 the other way round.
  EXPECT_EQ(device("usbdisk2"), "sdc");
  EXPECT_EQ(device("usbdisk1"), "<-1>");
}

TEST_F(DiskNaming, FallbackSlotToDevice) {
  struct Case {
    const char* features;
    bool fresh;
    const char* devpath;
    const char* name;
  } cases[] = {
      {"INTERNAL_SCSI_TYPE=multi-host\n", true, "platform/sata_mv.0/host1/target1:0:0/1:0:0:0", "disk2"},
      {"INTERNAL_SCSI_TYPE=multi-host\n", false, "platform/sata_mv.0/host1/target1:0:0/1:0:0:0", "disk2"},
      {"INTERNAL_SCSI_TYPE=multi-channel\n", true, "platform/x/host0/target0:1:0/0:1:0:0", "disk2"},
      {"INTERNAL_SCSI_TYPE=multi-id\n", true, "platform/x/host0/target0:0:1/0:0:1:0", "disk2"},
      {"INTERNAL_SCSI_TYPE=multi-lun\n", false, "platform/x/host0/target0:0:0/0:0:0:1", "disk2"},
      // USB search keys; on new kernels the slot's host gives the SCSI device.
      {"USB_TREE_TYPE=multi-roothub\n", true, "pci0000:00/0000:00:1d.7/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0",
       "usbdisk1"},
      {"USB_TREE_TYPE=multi-roothub\n", false, "pci0000:00/0000:00:1d.7/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0",
       "usbdisk1"},
      {"USB_TREE_TYPE=single-roothub+hub\n", true,
       "pci0000:00/0000:00:1d.7/usb1/1-1/1-1.3/1-1.3:1.0/host7/target7:0:0/7:0:0:0", "usbdisk3"},
      {"USB_TREE_TYPE=corvale4d-platform\n", true,
       "pci0000:00/0000:00:1d.7/usb5/5-1/5-1:1.0/host8/target8:0:0/8:0:0:0", "usbdisk2"},
      {"USB_TREE_TYPE=pinora-platform\n", true,
       "pci0000:00/0000:00:1d.7/usb1/1-2/1-2.1/1-2.1:1.0/host8/target8:0:0/8:0:0:0", "usbdisk3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.features) + c.devpath);
    root.remove("/sys");
    disks::kernel(root, c.fresh);
    disks::platform(root, Platform::kNone);
    feature(c.features);
    disks::add_disk(root, "sdq", c.devpath, c.fresh);
    EXPECT_EQ(device(c.name), "sdq");
    EXPECT_EQ(device(std::string("/dev/") + c.name), "/dev/sdq");
  }
  EXPECT_EQ(device("bootdisk1"), "<-1>");
  // A USB device found for an internal slot is not that slot's disk.
  root.remove("/sys");
  feature("INTERNAL_SCSI_TYPE=multi-host\n");
  disks::add_disk(root, "sdq", "pci0000:00/0000:00:1d.7/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0", true);
  EXPECT_EQ(device("disk1"), "<-1>");
}

TEST_F(DiskNaming, ConnectedAndScsiName) {
  disks::kernel(root, true);
  disks::add_disk(root, "sdb", "platform/sata_mv.0/host1/target1:0:0/1:0:0:0", true);
  root.write("/proc/kestrun/gpio/hotplug/sata0", "plugged\n");
  root.write("/proc/kestrun/gpio/hotplug/sata1", "plugged_out\n");
  root.write("/dev/disk3", "");
  EXPECT_EQ(LibKestrunBin_IsConnectedDisk(0), 1);
  EXPECT_EQ(LibKestrunBin_IsConnectedDisk(1), 0);
  EXPECT_EQ(LibKestrunBin_IsConnectedDisk(2), 1);  // no hot-plug file: /dev/disk3
  EXPECT_EQ(LibKestrunBin_IsConnectedDisk(3), 0);

  char name[16] = "untouched";
  EXPECT_EQ(LibKestrunBin_GetScsinameFromDisknumber(1, name, sizeof name), 0);
  EXPECT_STREQ(name, "sdb");
  char tiny[3];
  EXPECT_EQ(LibKestrunBin_GetScsinameFromDisknumber(1, tiny, sizeof tiny), -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetScsinameFromDisknumber(4, name, sizeof name), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "opendir failed\n");
}

TEST_F(DiskNaming, LvmMembershipIsWholeName) {
  root.write("/tmp/pvlist",
             "/dev/disk10_6<>vg0<>disk10\n"
             "/dev/disk2_6<><><>\n"
             "/dev/usbdisk1_1<>vg1<>usbdisk1\n");
  EXPECT_EQ(IsLVMDisk("disk1"), 0);  // only disk10 is one
  EXPECT_EQ(IsLVMDisk("disk10"), 1);
  EXPECT_EQ(IsLVMDisk("usbdisk1"), 1);
  EXPECT_EQ(LibKestrunBin_IsLvmVolume("/dev/disk1"), 0);
  EXPECT_EQ(LibKestrunBin_IsLvmVolume("/dev/disk10"), 1);
  EXPECT_EQ(LibKestrunBin_IsLvmVolume("/dev/disk2"), 0);  // in no volume group
  root.remove("/tmp/pvlist");
  EXPECT_EQ(IsLVMDisk("disk10"), 0);
  EXPECT_EQ(LibKestrunBin_IsLvmVolume("/dev/disk10"), 0);
}

TEST_F(DiskNaming, AvailableDiskAndSpool) {
  char name[16];
  testing::internal::CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetAvailableDiskInfo(name, sizeof name), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[/etc/tavik/diskinfo] is not such file");

  root.write("/etc/tavik/diskinfo",
             "array1=off\narray1_dev=disk1\ndisk1=array1\n"
             "disk10=normal\ndisk1_long_key_padding_beyond_thirty_chars=normal\n");
  root.write("/tmp/pvlist", "/dev/disk10_6<>lvm2<>disk10\n");
  // disk10 is an LVM disk; the next candidate's key is too long for the buffer.
  EXPECT_EQ(LibKestrunBin_GetAvailableDiskInfo(name, sizeof name), -1);
  root.write("/etc/tavik/diskinfo", "array1=raid5\ndisk1=array1\n");
  EXPECT_EQ(LibKestrunBin_GetAvailableDiskInfo(name, sizeof name), 1);
  EXPECT_STREQ(name, "array1");
  root.write("/etc/tavik/diskinfo", "disk10=normal\n");
  EXPECT_EQ(LibKestrunBin_GetAvailableDiskInfo(name, sizeof name), 1);
  EXPECT_STREQ(name, "");  // every candidate is an LVM disk

  root.write("/etc/tavik/diskinfo", "disk1=normal\n");
  root.mkdir("/mnt/disk10/spool");  // a prefix match would take this one
  char spool[64];
  EXPECT_EQ(LibKestrunBin_GetSpoolDir(spool, sizeof spool), nullptr);
  root.mkdir("/mnt/disk1/spool");
  ASSERT_NE(LibKestrunBin_GetSpoolDir(spool, sizeof spool), nullptr);
  EXPECT_STREQ(spool, "/mnt/disk1/spool");
  char short_buf[16];  // "/mnt/disk1/spool" needs 17 bytes
  EXPECT_EQ(LibKestrunBin_GetSpoolDir(short_buf, sizeof short_buf), nullptr);

  // LVM volumes when no disk has a spool folder.
  root.remove("/mnt/disk1");
  feature("SUPPORT_LVM=on\nMOUNT_LVM_BASE=/mnt/lvm\n");
  root.write("/tmp/lvlist", "/dev/vg0/lv0<>vg0<>10G\n/dev/vg0/lv1<>vg0<>10G\n");
  root.mkdir("/mnt/lvm/vg0/lv1/spool");
  ASSERT_NE(LibKestrunBin_GetSpoolDir(spool, sizeof spool), nullptr);
  EXPECT_STREQ(spool, "/mnt/lvm/vg0/lv1/spool");
}

}  // namespace
