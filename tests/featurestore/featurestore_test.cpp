// putfeat and showfeat run against stores in a simulated root, judged by
// fw_printenv (the boot loader environment reader) where the environment matters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "kestrun/base/run.h"

namespace {

// What mkenvimage put into the environment, as fw_printenv lists it.
const std::string kEnvListing = "baudrate=115200\nbootcmd=bootm 0xff800000\nbootdelay=3\n";

kt::FeatureStore older_layout() {
  kt::FeatureStore s;
  s.env_offset = -1;  // the last 4096 bytes, a 512-byte feature area, version 1.0.0
  s.env_size = -1;
  return s;
}

class FeatureTools : public ::testing::Test {
 protected:
  void use_store(const kt::FeatureStore& s) {
    layout = s;
    root.feature_store(s);
  }

  kt::RunResult tool(const char* name, const std::vector<std::string>& args, const std::string* input = nullptr) {
    std::vector<std::string> argv{kt::bin(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, input);
  }
  kt::RunResult putfeat(const std::vector<std::string>& args, const std::string* input = nullptr) {
    return tool("putfeat", args, input);
  }
  kt::RunResult showfeat(const std::vector<std::string>& args = {}) { return tool("showfeat", args); }

  std::string image() const { return root.read(layout.path); }
  // A byte of the feature data (offsets as in the keyword table).
  unsigned char feature_byte(size_t offset) const {
    return static_cast<unsigned char>(image().at(static_cast<size_t>(layout.feature_data_offset()) + offset));
  }
  void flip_byte(uint64_t offset) const {
    std::string img = image();
    const auto at = static_cast<size_t>(offset);
    img.at(at) = static_cast<char>(img.at(at) ^ 0x40);
    root.write(layout.path, img);
  }

  // fw_printenv reading the area, in a private mount namespace so that its lock file
  // lands on a scratch /var/lock instead of the machine's.
  kt::RunResult fw_printenv() const {
    const std::string config = root.path("/.fake/fw_env.config");
    char line[512];
    std::snprintf(line, sizeof line, "%s 0x%llx 0x%llx\n", root.path(layout.path).c_str(),
                  static_cast<unsigned long long>(layout.area_offset()),
                  static_cast<unsigned long long>(layout.area_length()));
    kt::write_text(config, line);
    return kt::run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs tmpfs /var/lock && exec fw_printenv -c \"$1\" -f /nonexistent", "sh", config});
  }
  void expect_environment_intact() const {
    if (geteuid() != 0) return;  // fw_printenv needs its own mount namespace
    kt::RunResult r = fw_printenv();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kEnvListing);
  }
  void expect_environment_rejected() const {
    if (geteuid() != 0) return;
    kt::RunResult r = fw_printenv();
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("Cannot read environment"), std::string::npos) << r.err;
  }

  kt::SimRoot root;
  kt::FeatureStore layout;
};

TEST_F(FeatureTools, EveryTypeRoundTripsAndShowfeatOutputFeedsBack) {
  use_store({});
  // A new unit: the feature area is erased, so the factory writes it with -f.
  auto r = putfeat({"-f", "PID=0x7E51", "SERIES_NAME=Homarra", "PRODUCT_NAME=KS-4200/R1", "SUPPORT_RAID=on",
                    "SUPPORT_FAN=off", "SUPPORT_RAID5=1", "NASFEAT_VM_WRITEBACK=default", "NASFEAT_VM_EXPIRE=3000",
                    "MAX_DISK_NUM=4", "ROOTFS_FS=xfs", "DEV_BOOT=sda1", "MOUNT_GLOBAL=/mnt", "DEFAULT_LANG=japanese",
                    "DEFAULT_CODEPAGE=CP932", "STORAGE_TYPE=HDD", "BODY_COLOR=WHITE", "PRODUCT_CAPACITY=2TB",
                    "REGION_CODE=JP", "DEFAULT_WORKINGMODE=iSCSI", "INTERNAL_SCSI_TYPE=multi-id",
                    "USB_TREE_TYPE=single-roothub", "WOL_TYPE=pseud"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(feature_byte(78), 1);  // SUPPORT_RAID
  expect_environment_intact();

  r = showfeat({"PID", "NAS_FEATURE_VERSION", "SERIES_NAME", "PRODUCT_NAME", "SUPPORT_RAID", "SUPPORT_FAN",
                "SUPPORT_RAID5", "NASFEAT_VM_WRITEBACK", "NASFEAT_VM_EXPIRE", "MAX_DISK_NUM", "ROOTFS_FS", "DEV_BOOT",
                "MOUNT_GLOBAL", "DEFAULT_LANG", "DEFAULT_CODEPAGE", "STORAGE_TYPE", "BODY_COLOR", "PRODUCT_CAPACITY",
                "REGION_CODE", "DEFAULT_WORKINGMODE", "INTERNAL_SCSI_TYPE", "USB_TREE_TYPE", "WOL_TYPE"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "PID=0x00007E51\n"
            "NAS_FEATURE_VERSION=2.0.0\n"  // erased: taken as 2.0.0 where the board driver gives the size
            "SERIES_NAME=\"Homarra\"\n"
            "PRODUCT_NAME=\"KS-4200/R1\"\n"
            "SUPPORT_RAID=on\n"
            "SUPPORT_FAN=off\n"
            "SUPPORT_RAID5=1\n"
            "NASFEAT_VM_WRITEBACK=default\n"
            "NASFEAT_VM_EXPIRE=3000\n"
            "MAX_DISK_NUM=4\n"
            "ROOTFS_FS=xfs\n"
            "DEV_BOOT=sda1\n"
            "MOUNT_GLOBAL=/mnt\n"
            "DEFAULT_LANG=japanese\n"
            "DEFAULT_CODEPAGE=CP932\n"
            "STORAGE_TYPE=HDD\n"
            "BODY_COLOR=WHITE\n"
            "PRODUCT_CAPACITY=\"2TB\"\n"
            "REGION_CODE=JP\n"
            "DEFAULT_WORKINGMODE=iSCSI\n"
            "INTERNAL_SCSI_TYPE=multi-id\n"
            "USB_TREE_TYPE=single-roothub\n"
            "WOL_TYPE=pseud\n");
  EXPECT_EQ(showfeat({"-l"}).out, "143\n");

  // The whole listing, fed to putfeat on a second store, gives the same listing.
  const std::string listing = showfeat().out;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 142);
  kt::FeatureStore copy;
  copy.path = "/boot/copy";
  root.feature_store(copy);
  r = putfeat({"-f", "-p", root.path("/boot/copy")}, &listing);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(showfeat({"-p", root.path("/boot/copy")}).out, listing);
}

TEST_F(FeatureTools, OlderLayoutKeepsNewerKeywordsOut) {
  use_store(older_layout());
  EXPECT_EQ(showfeat({"-l"}).out, "99\n");
  auto r = putfeat({"-f", "DEFAULT_LANG=japanese", "ROOTFS_FS=ext2", "DEV_BOOT=md100", "MOUNT_GLOBAL=/mnt/array1",
                    "DEFAULT_CODEPAGE=CP850", "STORAGE_TYPE=SSD", "BODY_COLOR=NORMAL", "PRODUCT_CAPACITY=4TB",
                    "SUPPORT_RAID=on"});
  EXPECT_EQ(r.code, 0);  // the first refused keyword ends the list, the run still succeeds
  EXPECT_EQ(r.err, "The key named \"PRODUCT_CAPACITY\" is not supported with version 0x01000000.\n");
  // Lists that begin with the empty entry keep the index - 1 in a 1.0.0 store.
  const std::pair<size_t, int> shifted[] = {{169, 1}, {122, 2}, {135, 63}, {156, 11}, {170, 6}, {172, 1}, {173, 0}};
  for (const auto& [offset, stored] : shifted) EXPECT_EQ(feature_byte(offset), stored) << offset;
  EXPECT_EQ(feature_byte(78), 0xFF);  // never reached
  EXPECT_EQ(showfeat({"DEFAULT_LANG", "ROOTFS_FS", "DEV_BOOT", "MOUNT_GLOBAL", "DEFAULT_CODEPAGE", "STORAGE_TYPE",
                      "BODY_COLOR", "PRODUCT_CAPACITY"})
                .out,
            "DEFAULT_LANG=japanese\nROOTFS_FS=ext2\nDEV_BOOT=md100\nMOUNT_GLOBAL=/mnt/array1\n"
            "DEFAULT_CODEPAGE=CP850\nSTORAGE_TYPE=SSD\nBODY_COLOR=NORMAL\n");
  EXPECT_EQ(showfeat({"-o", "99"}).out, "");
  expect_environment_intact();

  // Raising the version admits the newer keywords in the same run.
  r = putfeat({"NAS_FEATURE_VERSION=2.0.0", "PRODUCT_CAPACITY=4TB", "DEFAULT_LANG=japanese"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(feature_byte(169), 2);
  EXPECT_EQ(showfeat({"-l"}).out, "143\n");
  EXPECT_EQ(showfeat({"PRODUCT_CAPACITY", "DEFAULT_LANG"}).out, "PRODUCT_CAPACITY=\"4TB\"\nDEFAULT_LANG=japanese\n");
  expect_environment_intact();
}

// Checksum test, repair and clearing on both sizes of feature area.
class FeatureChecksums : public FeatureTools, public ::testing::WithParamInterface<bool> {};

TEST_P(FeatureChecksums, RefusedRepairedAndCleared) {
  use_store(GetParam() ? kt::FeatureStore{} : older_layout());
  const std::string kFeatureCrc = "nas_feature enviroment variable area: CRC error.\n";
  const std::string kEnvCrc = "enviroment variable area: CRC error.\n";

  // Erased feature area: nothing is set or shown without -f.
  const std::string fresh = image();
  auto r = putfeat({"SUPPORT_RAID=on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kFeatureCrc);
  EXPECT_EQ(image(), fresh);
  r = showfeat();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kFeatureCrc);
  EXPECT_EQ(r.out, "");
  expect_environment_intact();

  EXPECT_EQ(putfeat({"--fix-crc"}).code, 0);
  EXPECT_EQ(showfeat({"SUPPORT_RAID"}).out, "SUPPORT_RAID=on\n");
  r = putfeat({"SUPPORT_RAID=off"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(feature_byte(78), 0);
  expect_environment_intact();

  // A flipped byte of the boot loader's part: refused here and by the boot loader.
  const std::string good = image();
  flip_byte(layout.area_offset() + 8);
  r = putfeat({"SUPPORT_FAN=on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kEnvCrc);
  EXPECT_EQ(showfeat().err, kEnvCrc);
  expect_environment_rejected();
  flip_byte(layout.area_offset() + 8);
  EXPECT_EQ(image(), good);

  // A flipped feature byte breaks both checksums; --fix-crc makes the area valid again.
  flip_byte(layout.feature_data_offset() + 78);
  r = putfeat({"SUPPORT_FAN=on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kEnvCrc + kFeatureCrc);
  expect_environment_rejected();
  EXPECT_EQ(putfeat({"--fix-crc"}).code, 0);
  EXPECT_EQ(showfeat({"SUPPORT_RAID"}).out, "SUPPORT_RAID=on\n");  // the flipped byte, now accepted
  expect_environment_intact();

  // -f writes in spite of a bad checksum, and leaves both good.
  flip_byte(layout.feature_data_offset() + 100);
  EXPECT_EQ(putfeat({"-f", "SUPPORT_RAID=off"}).code, 0);
  EXPECT_EQ(showfeat({"SUPPORT_RAID"}).out, "SUPPORT_RAID=off\n");
  expect_environment_intact();

  // Clearing zeros the feature area; the boot loader's environment stays readable.
  EXPECT_EQ(putfeat({"--clr-crc"}).code, 0);
  const std::string cleared = image();
  const auto block = static_cast<size_t>(layout.area_offset() + layout.area_length() - layout.feature_length());
  EXPECT_EQ(cleared.substr(block, layout.feature_length()), std::string(layout.feature_length(), '\0'));
  r = showfeat();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kFeatureCrc);
  expect_environment_intact();
  EXPECT_EQ(putfeat({"-f", "SUPPORT_RAID=on"}).code, 0);
  EXPECT_EQ(showfeat({"SUPPORT_RAID", "SUPPORT_FAN"}).out, "SUPPORT_RAID=on\nSUPPORT_FAN=off\n");
  EXPECT_EQ(showfeat({"NAS_FEATURE_VERSION"}).out,
            GetParam() ? "NAS_FEATURE_VERSION=2.0.0\n" : "NAS_FEATURE_VERSION=1.0.0\n");
  expect_environment_intact();
}

INSTANTIATE_TEST_SUITE_P(BothAreaSizes, FeatureChecksums, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Feature1024" : "Feature512"; });

TEST_F(FeatureTools, StandardInputSetsEveryLine) {
  use_store({});
  const std::string input = "SERIES_NAME=\"Homarra Pro\"\nBOGUS=1\nSUPPORT_RAID=on\n";
  auto r = putfeat({"-f"}, &input);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "An Unknown key \"BOGUS\" was ignored.\n");
  EXPECT_EQ(showfeat({"SERIES_NAME", "SUPPORT_RAID"}).out, "SERIES_NAME=\"Homarra Pro\"\nSUPPORT_RAID=on\n");
}

TEST_F(FeatureTools, StoreLocationAndRefusedAreas) {
  // A unit with flash keeps the store in its first MTD block device.
  kt::FeatureStore mtd;
  mtd.path = "/dev/mtdblock0";
  use_store(mtd);
  root.write("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00010000 00010000 \"u-boot\"\n");
  EXPECT_EQ(putfeat({"-f", "SERIES_NAME=flash"}).code, 0);
  EXPECT_EQ(showfeat({"SERIES_NAME"}).out, "SERIES_NAME=\"flash\"\n");
  EXPECT_FALSE(root.exists("/boot/nas_feature"));

  // -p names the store as it is (not under the root).
  kt::FeatureStore other;
  other.path = "/boot/other";
  root.feature_store(other);
  EXPECT_EQ(putfeat({"-f", "-p", root.path("/boot/other"), "SERIES_NAME=other"}).code, 0);
  EXPECT_EQ(showfeat({"-p", root.path("/boot/other"), "SERIES_NAME"}).out, "SERIES_NAME=\"other\"\n");
  EXPECT_EQ(showfeat({"SERIES_NAME"}).out, "SERIES_NAME=\"flash\"\n");

  root.remove("/proc/mtd");
  for (const char* name : {"putfeat", "showfeat"}) {
    auto r = tool(name, {});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.err, "open: No such file or directory\n") << name;
  }

  // Areas that do not fit the store are refused, never read or written.
  struct Refused {
    const char* offset;
    const char* size;
    std::string store;
    const char* message;
  };
  const Refused cases[] = {
      {"0xF000\n", "0x2000\n", std::string(0x10000, '\xff'), "does not lie inside the store"},
      {"0xffffffffffffffff\n", "0x2000\n", std::string(0x10000, '\xff'), "does not lie inside the store"},
      {"0x0\n", "0x100\n", std::string(0x10000, '\xff'), "cannot hold the 1024-byte feature area"},
      {"garbage\n", "\n", std::string(0x10000, '\xff'), "cannot hold the 1024-byte feature area"},
      {nullptr, nullptr, std::string(1000, '\xff'), "is smaller than the environment area"},
      {nullptr, nullptr, "", "mmap: Invalid argument"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.message);
    root.write("/boot/nas_feature", c.store);
    for (const char* name : {"env_offset", "env_size"}) root.remove(std::string("/sys/class/kestrun/u-boot/") + name);
    if (c.offset != nullptr) root.write("/sys/class/kestrun/u-boot/env_offset", c.offset);
    if (c.size != nullptr) root.write("/sys/class/kestrun/u-boot/env_size", c.size);
    for (const std::vector<std::string>& run : std::vector<std::vector<std::string>>{
             {"putfeat", "-f", "SUPPORT_RAID=on"}, {"putfeat", "--clr-crc"}, {"showfeat"}, {"showfeat", "-l"}}) {
      auto r = tool(run[0].c_str(), std::vector<std::string>(run.begin() + 1, run.end()));
      EXPECT_EQ(r.code, 1) << run[0] << " " << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(root.read("/boot/nas_feature"), c.store);
  }
}

TEST_F(FeatureTools, OptionsAndListingWindows) {
  use_store({});
  EXPECT_EQ(putfeat({"-v"}).out, "putfeat 2.00 (Oct 28 2013 16:04:44)\n");
  EXPECT_EQ(showfeat({"-v"}).out, "showfeat 2.00 (Oct 28 2013 16:04:44)\n");
  auto bad = putfeat({"-x"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "putfeat: unknown option '-x'\n");
  EXPECT_EQ(showfeat({"--nope"}).code, 1);

  ASSERT_EQ(putfeat({"-f", "SERIES_NAME=S", "PRODUCT_NAME=P"}).code, 0);
  EXPECT_EQ(showfeat({"-o", "3", "-c", "2"}).out, "SERIES_NAME=\"S\"\nPRODUCT_NAME=\"P\"\n");
  EXPECT_EQ(showfeat({"-o", "2", "-c", "2"}).out, "SERIES_NAME=\"S\"\n");  // reserve1 counts
  auto r = showfeat({"SERIES_NAME", "reserve1", "NOPE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "SERIES_NAME=\"S\"\n");
  EXPECT_EQ(r.err, "can not print reserve1: no such keyword\ncan not print NOPE: no such keyword\n");
}

// The second writer waits for the first; a reader waits for a writer.
TEST_F(FeatureTools, SecondWriterWaitsForTheLock) {
  use_store({});
  ASSERT_EQ(putfeat({"--fix-crc"}).code, 0);
  int fd = open(root.path(layout.path).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as a running putfeat holds it

  std::vector<kestrun::Spawned> children;
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {kt::bin("putfeat"), "SUPPORT_RAID=on"}, {kt::bin("showfeat"), "SUPPORT_RAID"}}) {
    kestrun::RunSpec spec;
    spec.argv = argv;
    spec.env = root.env();
    spec.host_tool = true;
    kestrun::Spawned s = kestrun::spawn_reader(spec);
    ASSERT_GT(s.pid, 0);
    children.push_back(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  for (const kestrun::Spawned& c : children) EXPECT_EQ(waitpid(c.pid, &status, WNOHANG), 0) << "did not wait";
  EXPECT_EQ(feature_byte(78), 0xFF);

  flock(fd, LOCK_UN);
  close(fd);
  for (const kestrun::Spawned& c : children) {
    char buf[256];
    while (read(c.out_fd, buf, sizeof buf) > 0) {
    }
    close(c.out_fd);
    EXPECT_EQ(kestrun::exit_code(kestrun::wait_child(c.pid)), 0);
  }
  EXPECT_EQ(feature_byte(78), 1);
}

// A loop device stands in for the flash block device; without the board driver
// files the area is its last 4096 bytes, found from the device's size.
// A sparse store file on a full file system: the pages of its holes cannot be
// had. Each writing run must end with a message and status 1, the store as it
// was. The file system is a small tmpfs mounted in a user namespace of its own
// (mapped to the unprivileged user nobody when we are root).
TEST_F(FeatureTools, AFullFileSystemUnderASparseStore) {
  root.mkdir("/full");
  chmod(root.dir().c_str(), 0711);  // the unprivileged user must reach its mount point
  chmod(root.path("/full").c_str(), 0777);
  // In the namespace: mount, make the store (a hole of 1 MiB), fill the file system,
  // run putfeat on the store; print its status and whether the store is unchanged.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99\n"
      "truncate -s 1M \"$1/store\" && before=$(cksum <\"$1/store\") || exit 98\n"
      "dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null\n"
      "d=$1 prog=$2; shift 2\n"
      "\"$prog\" -p \"$d/store\" \"$@\"; echo \"status=$?\"\n"
      "[ \"$(cksum <\"$d/store\")\" = \"$before\" ] && echo unchanged\n";
  std::vector<std::string> prefix;
  if (geteuid() == 0) prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "SUPPORT_RAID=on"}, {"--fix-crc"}, {"--clr-crc"}}) {
    std::vector<std::string> argv = prefix;
    for (const char* w : {"unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c"}) argv.push_back(w);
    argv.insert(argv.end(), {script, "sh", root.path("/full"), kt::bin("putfeat")});
    argv.insert(argv.end(), args.begin(), args.end());
    const kt::RunResult r = kt::run(argv, root.env());
    if (r.code == 99 || r.out.empty())
      GTEST_SKIP() << "no tmpfs could be mounted in a user namespace here: " << r.err;
    EXPECT_NE(r.out.find("status=1\n"), std::string::npos) << args[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("unchanged\n"), std::string::npos) << args[0] << "\n" << r.out;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << args[0] << "\n" << r.err;
  }
}

TEST_F(FeatureTools, BlockDeviceStore) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root; skipped";
  kt::FeatureStore loop_layout = older_layout();
  loop_layout.path = "/.fake/flash.img";
  loop_layout.size = 0x20000;
  use_store(loop_layout);
  kt::RunResult attach = kt::run({"losetup", "--find", "--show", root.path(layout.path)});
  if (attach.code != 0) GTEST_SKIP() << "no loop device could be made: " << attach.err;
  const std::string dev = attach.out.substr(0, attach.out.find('\n'));
  struct Detach {
    std::string dev;
    ~Detach() {
      if (!dev.empty()) kt::run({"losetup", "--detach", dev});
    }
  } detach{dev};

  auto r = putfeat({"-f", "-p", dev, "SERIES_NAME=LoopNAS", "SUPPORT_RAID=on"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = showfeat({"-p", dev, "SERIES_NAME", "SUPPORT_RAID"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SERIES_NAME=\"LoopNAS\"\nSUPPORT_RAID=on\n");
  EXPECT_EQ(tool("showfeat", {"-p", dev, "-l"}).out, "99\n");

  kt::run({"losetup", "--detach", dev});
  detach.dev.clear();
  EXPECT_EQ(feature_byte(78), 1);  // in the backing file, at the device's last 4096 bytes
  expect_environment_intact();
}

}  // namespace
