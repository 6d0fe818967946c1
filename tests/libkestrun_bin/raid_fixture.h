// Disk and array sets of a four-bay unit for the RAID model and array helper
// tests: the feature file, the diskinfo file, device files, /proc/mounts, the md
// array information (files of KESTRUN_MD_INFO_DIR's layout) and a recording fake
// mdadm whose outputs follow the real tool's layouts for 0.90 and 1.2
// superblocks (arrays cannot be made on this machine).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "harness.h"

namespace raid {

constexpr char kUuidA[] = "3c0e2d4a:1f2b3c4d:5e6f7a8b:9c0d1e2f";
constexpr char kUuidB[] = "7a1b2c3d:4e5f6a7b:8c9d0e1f:2a3b4c5d";
// A version-1 array: its uuid, and each member's own device uuid.
constexpr char kUuid12[] = "5d3b8f21:0c4e6a97:b2d1f3e5:a7c9e0b4";

inline std::string examine_090(const std::string& uuid, int minor, const char* level, int raid_devs, int total,
                               const std::string& dev) {
  return dev + ":\n"
               "          Magic : a92b4efc\n"
               "        Version : 0.90.00\n"
               "           UUID : " + uuid + " (local to host KS-4200)\n"
               "  Creation Time : Mon Nov  2 10:20:30 2026\n"
               "     Raid Level : " + level + "\n"
               "  Used Dev Size : 976510912 (931.27 GiB 999.95 GB)\n"
               "     Array Size : 1953021824 (1862.55 GiB 1999.89 GB)\n"
               "   Raid Devices : " + std::to_string(raid_devs) + "\n"
               "  Total Devices : " + std::to_string(total) + "\n"
               "Preferred Minor : " + std::to_string(minor) + "\n"
               "\n"
               "    Update Time : Tue Dec 15 09:00:00 2026\n"
               "          State : clean\n"
               " Active Devices : " + std::to_string(total) + "\n"
               "Working Devices : " + std::to_string(total) + "\n"
               " Failed Devices : 0\n"
               "  Spare Devices : 0\n"
               "       Checksum : 5b1c2d3e - correct\n"
               "         Events : 42\n"
               "\n"
               "         Layout : left-symmetric\n"
               "     Chunk Size : 64K\n"
               "\n"
               "      Number   Major   Minor   RaidDevice State\n"
               "this     0       8        6        0      active sync   /dev/sda6\n";
}

inline std::string examine_12(const std::string& array_uuid, const std::string& device_uuid, const char* level,
                              int raid_devs, const std::string& dev) {
  return dev + ":\n"
               "          Magic : a92b4efc\n"
               "        Version : 1.2\n"
               "    Feature Map : 0x0\n"
               "     Array UUID : " + array_uuid + "\n"
               "           Name : KS-4200:1\n"
               "  Creation Time : Mon Nov  2 10:20:30 2026\n"
               "     Raid Level : " + level + "\n"
               "   Raid Devices : " + std::to_string(raid_devs) + "\n"
               "\n"
               " Avail Dev Size : 1953260976 (931.39 GiB 1000.07 GB)\n"
               "     Array Size : 976630464 (931.39 GiB 1000.07 GB)\n"
               "    Data Offset : 264192 sectors\n"
               "   Super Offset : 8 sectors\n"
               "          State : clean\n"
               "    Device UUID : " + device_uuid + "\n"
               "\n"
               "    Update Time : Tue Dec 15 09:00:00 2026\n"
               "       Checksum : 1a2b3c4d - correct\n"
               "         Events : 17\n"
               "\n"
               "   Device Role : Active device 0\n"
               "   Array State : AA ('A' == active, '.' == missing, 'R' == replacing)\n";
}

inline std::string detail(const std::string& version, const std::string& uuid, int minor, const char* level,
                          int raid_devs, int total, const std::string& state) {
  std::string s = "/dev/md" + std::to_string(minor) + ":\n"
                  "           Version : " + version + "\n"
                  "     Creation Time : Mon Nov  2 10:20:30 2026\n"
                  "        Raid Level : " + level + "\n"
                  "        Array Size : 1953021824 (1862.55 GiB 1999.89 GB)\n"
                  "      Raid Devices : " + std::to_string(raid_devs) + "\n"
                  "     Total Devices : " + std::to_string(total) + "\n";
  if (version == "0.90") s += "   Preferred Minor : " + std::to_string(minor) + "\n";
  s += "       Persistence : Superblock is persistent\n"
       "             State : " + state + "\n"
       "            Layout : left-symmetric\n"
       "        Chunk Size : 64K\n"
       "              UUID : " + uuid + (version == "0.90" ? " (local to host KS-4200)" : "") + "\n"
       "            Events : 42\n";
  return s;
}

// One unit: four bays, arrays named through DEVICE_MD<k>_REAL.
class Unit {
 public:
  explicit Unit(kt::SimRoot& r, int bays = 4, int arrays = 2) : root_(r) {
    root_.appliance();
    features_ = "SERIES_NAME=\"Homarra\"\nPRODUCT_SERIES=\"KS-4200\"\nMAX_DISK_NUM=" + std::to_string(bays) +
                "\nMAX_ARRAY_NUM=" + std::to_string(arrays) +
                "\nSUPPORT_RAID=on\nSUPPORT_HOT_SWAP=on\nDEVICE_HDD1_LINK=disk1_6\n"
                "DEV_ROOTFS1=md0\nDEVICE_MD1_REAL=md1\nDEVICE_MD2_REAL=md2\n";
    root_.write("/etc/nas_feature", features_);
    root_.write("/proc/mounts", "rootfs / rootfs rw 0 0\n");
    root_.mkdir("/.fake/mdadm-out");
    root_.mkdir("/.fake/md-info");
    // The fake mdadm prints the output laid down for the last argument's name.
    root_.fake("/sbin/mdadm")
        .action("f=\"$KESTRUN_ROOT/.fake/mdadm-out/$(basename \"$2\")\"\n"
                "if [ -e \"$f\" ]; then cat \"$f\"; exit 0; fi\n"
                "echo \"mdadm: cannot open $2: No such file or directory\" >&2; exit 1\n");
    // The hot-plug files of the bays, all empty until a disk is added.
    for (int b = 0; b < bays; ++b) root_.write("/proc/kestrun/gpio/hotplug/sata" + std::to_string(b), "unplugged\n");
    // No front-panel tool: the power query finds no rail line.
    root_.fake("/usr/local/sbin/panelctl").output("#[panelctl.hdd_set_power]\nhdd1_power=on\nhdd2_power=on\n");
    disks::kernel(root_, true);
    disks::platform(root_, disks::Platform::kPinora);
  }

  void diskinfo(const std::string& text) { root_.write("/etc/tavik/diskinfo", text); }
  void feature(const std::string& line) { root_.write("/etc/nas_feature", features_ += line); }

  // A disk in bay n (from 1): device file, hot-plug state, SCSI host, mdadm output.
  void disk(int n, const std::string& examine = "", bool mounted = false) {
    root_.write("/dev/disk" + std::to_string(n), std::string(4096, '\0'));
    root_.write("/proc/kestrun/gpio/hotplug/sata" + std::to_string(n - 1), "plugged\n");
    const std::string h = std::to_string(n - 1);
    disks::add_disk(root_, std::string("sd") + static_cast<char>('a' + n - 1),
                    "platform/sata_mv.0/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0", true);
    if (!examine.empty()) root_.write("/.fake/mdadm-out/disk" + std::to_string(n) + "_6", examine);
    if (mounted) mount("/dev/disk" + std::to_string(n) + "_6", "/mnt/disk" + std::to_string(n));
  }

  // An md array device with its kernel information and mdadm -D output.
  void array(int minor, const std::string& detail_text, const std::map<std::string, int>& info,
             const std::string& mount_point = "") {
    const std::string md = "md" + std::to_string(minor);
    root_.write("/dev/" + md, "");
    std::string text;
    for (const auto& [k, v] : info) text += k + "=" + std::to_string(v) + "\n";
    root_.write("/.fake/md-info/" + md, text);
    root_.write("/.fake/mdadm-out/" + md, detail_text);
    if (!mount_point.empty()) mount("/dev/" + md, mount_point);
  }

  void mount(const std::string& dev, const std::string& mount_point) {
    root_.mkdir(mount_point);
    root_.write("/proc/mounts", root_.read("/proc/mounts") + dev + " " + mount_point + " xfs rw,noatime 0 0\n");
  }

  std::string md_info_dir() const { return root_.path("/.fake/md-info"); }

 private:
  kt::SimRoot& root_;
  std::string features_;
};

inline std::map<std::string, int> healthy(int disks) {
  return {{"major_version", 0}, {"md_minor", 1},       {"level", 5},        {"raid_disks", disks},
          {"state", 1},         {"active_disks", disks}, {"working_disks", disks}, {"failed_disks", 0},
          {"spare_disks", 0}};
}

}  // namespace raid
