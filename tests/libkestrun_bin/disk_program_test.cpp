// Disks against real judges: partition layouts written on loop devices read back
// by parted, sfdisk and blkid; the read-only trial mount, sizes and file-system
// types in private mount namespaces; the signature and read-error counter on a
// loop device; the front-panel tool answering the power query; the kestrun_cmd
// entries with the md array information fed from fixture files.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <functional>
#include <string>

#include "disk_fixture.h"
#include <nlohmann/json.hpp>

#include "harness.h"
#include "kestrun/base/fileio.h"
#include "kestrun_bin.h"
#include "raid_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A loop device with partition scanning on, so that fdisk's re-read of the table
// works as on a disk. Detached when it goes.
class PartLoop {
 public:
  explicit PartLoop(uint64_t bytes) {
    char tmpl[] = "/tmp/kestrun-disk-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    const std::string image = dir_ + "/disk.img";
    kt::write_text(image, "");
    if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) throw std::runtime_error("truncate");
    kt::RunResult r = kt::run({"losetup", "-f", "--show", "-P", image});
    if (r.code != 0) throw std::runtime_error("losetup: " + r.err);
    dev_ = r.out.substr(0, r.out.find('\n'));
  }
  ~PartLoop() {
    if (!dev_.empty()) kt::run({"losetup", "-d", dev_});
    kt::run({"rm", "-rf", dir_});
  }
  const std::string& dev() const { return dev_; }
  std::string name() const { return dev_.substr(dev_.rfind('/') + 1); }

 private:
  std::string dir_;
  std::string dev_;
};

// Runs fn in a forked child with a private copy of the mount table; its result
// is the child's exit code.
int in_private_mounts(const std::function<int()>& fn) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(250);
    _exit(fn() & 0xff);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string bytes_at(const std::string& dev, off_t offset, size_t n) {
  std::string out(n, '\0');
  const int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = pread(fd, out.data(), n, offset);
  close(fd);
  return got == static_cast<ssize_t>(n) ? out : "";
}

void put_bytes(const std::string& dev, off_t offset, const std::string& bytes) {
  const int fd = open(dev.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  fsync(fd);
  close(fd);
}

class Disks : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    const char* path = std::getenv("PATH");
    old_path = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

  // The kernel's partition list naming the loop devices with their sizes.
  void list_partitions(const std::vector<const PartLoop*>& loops) {
    // Shorter names first: the list is searched for the first line holding the name.
    std::vector<const PartLoop*> sorted = loops;
    std::sort(sorted.begin(), sorted.end(),
              [](const PartLoop* a, const PartLoop* b) { return a->name().size() < b->name().size(); });
    std::string text = "major minor  #blocks  name\n\n";
    for (const PartLoop* l : sorted) {
      const std::string bytes = kt::run({"blockdev", "--getsize64", l->dev()}).out;
      text += "   7        0 " + std::to_string(std::stoull(bytes) / 1024) + " " + l->name() + "\n";
    }
    root.write("/proc/partitions", text);
  }
  kt::RunResult cmd(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, env);
  }
  std::string parted_print(const std::string& dev) {
    return kt::run({"parted", "-s", "-m", dev, "unit", "B", "print"}).out;
  }

  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
  std::string old_path;
};

constexpr uint64_t kGB = 1000000000ULL;

TEST_F(Disks, SystemDiskLayoutJudgedByParted) {
  KT_REQUIRE_LOOP();
  PartLoop disk(21 * kGB + 512);     // GB 21: usersize (21 / 5) * 5 - 8 = 12
  PartLoop big(250 * kGB + 4096);    // GB 250: usersize 242
  PartLoop odd(257 * kGB + 1024);    // GB 257: refused at step 4
  PartLoop small(17 * kGB);          // GB 17: usersize 7 would end inside partition 5
  list_partitions({&disk, &big, &odd, &small});
  // A signature and a read-error counter that partitioning must erase.
  put_bytes(disk.dev(), 0, std::string(84, 'S') + "xx" + "42");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(create_partition(disk.dev().c_str()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr(disk.dev() + " total blocks=20507813 bytes=21000000512 19[GB]\n"));
  EXPECT_THAT(out, HasSubstr("parted -s " + disk.dev() + " mkpart primary ext3 7168M 12G\n"));
  EXPECT_THAT(out, HasSubstr("toggle bios_grub set to " + disk.dev() + "3\n"));
  EXPECT_EQ(err, "usersize=12[GB]\n");
  EXPECT_EQ(bytes_at(disk.dev(), 0, 90), std::string(90, '\0'));

  const std::string layout = parted_print(disk.dev());
  EXPECT_THAT(layout, HasSubstr(":gpt:"));
  // Partition 1 from the first usable sector to 1024M, 2 to 6144M, 3 and 4 tiny
  // (start equals end), 5 to 7168M, 6 the data partition to 12G.
  EXPECT_THAT(layout, MatchesRegex("(.|\n)*\n1:17408B:1024000511B:[0-9]+B::primary:;\n"
                                   "2:1024[0-9]+B:614[0-9]+B:[0-9]+B::primary:;\n"
                                   "3:614[0-9]+B:6144000511B:[0-9]+B::primary:bios_grub;\n"
                                   "4:6144[0-9]+B:6144[0-9]+B:512B::primary:;\n"
                                   "5:6144[0-9]+B:7168000511B:[0-9]+B::primary:;\n"
                                   "6:7168[0-9]+B:1199[0-9]+B:[0-9]+B::primary:;\n"));
  const std::string dump = kt::run({"sfdisk", "-d", disk.dev()}).out;
  EXPECT_THAT(dump, HasSubstr("label: gpt"));
  EXPECT_THAT(dump, HasSubstr("p3 : start=    11999232, size=         769, type=21686148-6449-6E6F-744E-656564454649"));
  EXPECT_THAT(kt::run({"blkid", "-p", disk.dev()}).out, HasSubstr("PTTYPE=\"gpt\""));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(create_partition(big.dev().c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sectors=488281258 250[GB] 0\nusersize=242[GB]\n");
  EXPECT_THAT(parted_print(big.dev()), MatchesRegex("(.|\n)*\n6:7168[0-9]+B:24[12][0-9]+B:(.|\n)*"));

  for (const PartLoop* refused : {&odd, &small}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_partition(refused->dev().c_str()), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("this disk can't used\n"));
    const std::string l = parted_print(refused->dev());
    EXPECT_THAT(l, HasSubstr("\n5:"));  // partitions 1 to 5 stay
    EXPECT_THAT(l, ::testing::Not(HasSubstr("\n6:")));
  }

  // The short layout ends partition 6 at 17G and prints no sectors line; its
  // flag stays set for the process, so it runs in a child.
  const int short_result = in_private_mounts([&] {
    testing::internal::CaptureStderr();
    const int r = create_short_partition(big.dev().c_str());
    const std::string e = testing::internal::GetCapturedStderr();
    return (r == 0 && e == "usersize=17[GB]\n") ? 0 : 1;
  });
  EXPECT_EQ(short_result, 0);
  EXPECT_THAT(parted_print(big.dev()), MatchesRegex("(.|\n)*\n6:7168[0-9]+B:1699[0-9]+B:(.|\n)*"));

  // Refused before anything is written: no block device, a path that does not
  // fit, a device the kernel does not list.
  const std::string image = root.path("/tmp/plain.img");
  kt::write_text(image, std::string(4096, 'x'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_partition("/dev/null"), -1);
  EXPECT_EQ(create_partition(image.c_str()), -1);
  EXPECT_EQ(create_usb_partition("/dev/this-path-is-longer-than-31-chars", "vfat", nullptr), -1);
  list_partitions({});
  EXPECT_EQ(create_partition(disk.dev().c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "device[/dev/null] access fail.\ndevice[" + image + "] access fail.\ndevice[/dev/this-path-is-longer-than-31-chars] access fail.\n" +
            disk.dev() + " total blocks=0 bytes=0 0[GB]\ndevice[" + disk.dev() + "] access fail.\n");
  EXPECT_EQ(kt::read_text(image), std::string(4096, 'x'));
}

TEST_F(Disks, SizeFiguresWithoutWriting) {
  root.write("/proc/partitions",
             "major minor  #blocks  name\n\n"
             "   8        0 1953514584 sda\n   8        1 1953514583 sda1\n"
             "   8       16  156290904 sdb\n   8       32  251000000 sdc\n");
  EXPECT_EQ(GetPartitionBlocks("/dev/sda"), 1953514584u);
  EXPECT_EQ(GetPartitionBlocks("sdb"), 156290904u);
  EXPECT_EQ(GetPartitionBlocks("/dev/sdz"), 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(test_usersize("/dev/sda"), 0);  // 2000 GB
  EXPECT_EQ(test_usersize("/dev/sdb"), 0);  // 160 GB: no small-disk rule here
  EXPECT_EQ(test_usersize("/dev/sdc"), -1);  // 257 GB
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "sectors=3907029168 2000[GB] 0\nusersize=1999[GB]\n"
            "sectors=312581808 160[GB] 0\nusersize=159[GB]\n"
            "sectors=502000000 257[GB] 7\nthis disk can't used");
}

TEST_F(Disks, UsbDiskLayouts) {
  KT_REQUIRE_LOOP();
  PartLoop usb(2 * kGB);
  list_partitions({&usb});
  put_bytes(usb.dev(), 0, std::string(90, 'S'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_usb_partition(usb.dev().c_str(), "vfat", nullptr), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr(usb.dev() + " total sectors=1953125 bytes=2000000000 1[GB}\n"));
  std::string dump = kt::run({"sfdisk", "-d", usb.dev()}).out;
  EXPECT_THAT(dump, HasSubstr("label: dos"));
  EXPECT_THAT(dump, MatchesRegex("(.|\n)*p1 : start= *2048, size= *[0-9]+, type=c\n"));
  EXPECT_EQ(bytes_at(usb.dev(), 0, 90), std::string(90, '\0'));

  testing::internal::CaptureStdout();
  EXPECT_EQ(create_usb_partition(usb.dev().c_str(), "ext4", "mbr"), 0);
  EXPECT_THAT(kt::run({"sfdisk", "-d", usb.dev()}).out, HasSubstr("type=83\n"));

  // GPT: one partition over the disk; "fat" reaches parted as fat32.
  for (const char* fs : {"xfs", "fat"}) {
    SCOPED_TRACE(fs);
    EXPECT_EQ(create_usb_partition(usb.dev().c_str(), fs, "gpt"), 0);
    dump = kt::run({"sfdisk", "-d", usb.dev()}).out;
    EXPECT_THAT(dump, HasSubstr("label: gpt"));
    EXPECT_THAT(dump, MatchesRegex(std::string("(.|\n)*p1 : start= +34, size= +[0-9]+, type=") +
                                   (fs[0] == 'x' ? "0FC63DAF-8483-4772-8E79-3D69D8477DE4"
                                                 : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") +
                                   "(.|\n)*"));
    EXPECT_THAT(dump, ::testing::Not(HasSubstr("p2 :")));
  }
  testing::internal::GetCapturedStdout();

  // A failing tool is a failure.
  root.fake("parted").status(1);
  setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_usb_partition(usb.dev().c_str(), "xfs", "gpt"), -1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("CreatePartitionUsb_sub_GPT:fail.\n"));
  // Each word reached the tool as an argument of its own.
  const std::vector<kt::Call> calls = root.fake("parted").calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-s", usb.dev(), "mklabel", "gpt"}));
}

TEST_F(Disks, TrialMountIsReadOnlyAndSizesAreTheFileSystems) {
  KT_REQUIRE_LOOP();
  if (kt::run({"mkfs.xfs", "-V"}).code != 0) GTEST_SKIP() << "mkfs.xfs not installed";
  PartLoop ext(64 << 20), xfs(320 << 20), blank(16 << 20);
  ASSERT_EQ(kt::run({"mkfs.ext4", "-q", "-F", ext.dev()}).code, 0);
  ASSERT_EQ(kt::run({"mkfs.xfs", "-q", "-f", xfs.dev()}).code, 0);
  const int rc = in_private_mounts([&] {
    int fails = 0;
    if (LibKestrunBin_MountTest(ext.dev().c_str()) != 0) fails |= 1;
    if (LibKestrunBin_MountTest(blank.dev().c_str()) != -1) fails |= 2;
    // Sizes and types of mounted file systems.
    root.mkdir("/mnt/usbdisk1");
    const std::string mnt = root.path("/mnt/usbdisk1");
    if (kt::run({"mount", xfs.dev(), mnt}).code != 0) return 64;
    root.write("/proc/mounts", xfs.dev() + " /mnt/usbdisk1 xfs rw,relatime 0 0\n");
    char type[16];
    if (LibKestrunBin_GetFsType(type, sizeof type, "/mnt/usbdisk1") != 0 || std::string(type) != "xfs") fails |= 4;
    const std::string df = kt::run({"stat", "-f", "-c", "%b %a %S %t", mnt}).out;
    unsigned long long blocks = 0, avail = 0, bsize = 0;
    char magic[32] = {};
    std::sscanf(df.c_str(), "%llu %llu %llu %31s", &blocks, &avail, &bsize, magic);
    if (LibKestrunBin_GetPartitionSize(mnt.c_str()) != blocks * bsize) fails |= 8;
    if (LibKestrunBin_GetPartitionFreeSize(mnt.c_str()) != avail * bsize) fails |= 16;
    if (LibKestrunBin_GetPartitionUsedSize(mnt.c_str()) != (blocks - avail) * bsize) fails |= 32;
    mounted_fs_info info{};
    testing::internal::CaptureStdout();
    const int got = GetMountedFsInfo(mnt.c_str(), &info);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (got != 0 || info.f_type != 0x58465342 || printed.compare(0, 18, "f_type=0x58465342\n") != 0) fails |= 64;
    if (LibKestrunBin_GetPartitionSize(root.path("/mnt/none").c_str()) != UINT64_MAX) fails |= 128;
    kt::run({"umount", mnt});
    return fails;
  });
  EXPECT_EQ(rc, 0);
  // The trial left the file system as it was: a read-only mount counts no mount.
  EXPECT_THAT(kt::run({"dumpe2fs", "-h", ext.dev()}).out, MatchesRegex("(.|\n)*Mount count: +0\n(.|\n)*"));
  // Its private folder is gone.
  EXPECT_EQ(kt::run({"sh", "-c", "ls " + root.path("/tmp") + " | grep -c mount_test"}).out, "0\n");
}

TEST_F(Disks, SignatureGetAndCounterRoundTrip) {
  KT_REQUIRE_LOOP();
  PartLoop disk(8 << 20);
  // The counter: never set reads 0; a count, a refused one, a cleared one.
  const std::vector<std::pair<std::vector<std::string>, std::pair<int, std::string>>> steps = {
      {{"get", disk.dev()}, {0, "0\n"}},
      {{"set", disk.dev(), "-n", "42"}, {0, ""}},
      {{"get", disk.dev()}, {0, "42\n"}},
      {{"set", disk.dev(), "-n", "1234"}, {1, ""}},
      {{"get", disk.dev()}, {0, "42\n"}},
      {{"set", disk.dev()}, {0, ""}},  // nothing asked: unchanged
      {{"get", disk.dev()}, {0, "42\n"}},
      {{"set", disk.dev(), "-c"}, {0, ""}},
      {{"get", disk.dev()}, {0, "0\n"}},
      {{"get", "/dev/kestrun-no-such-disk"}, {2, "Err: read file open fail.(/dev/kestrun-no-such-disk)\n"}},
      {{"set", "/dev/kestrun-no-such-disk", "-c"}, {2, "Err: write file open fail.(/dev/kestrun-no-such-disk)\n"}},
  };
  for (const auto& [words, expected] : steps) {
    std::vector<std::string> args{"disk_readerrorcnt"};
    args.insert(args.end(), words.begin(), words.end());
    kt::RunResult r = cmd(args);
    EXPECT_EQ(r.code, expected.first) << words[0];
    EXPECT_EQ(r.out, expected.second) << words[0];
  }
  put_bytes(disk.dev(), 86, "7");
  EXPECT_EQ(cmd({"disk_readerrorcnt", "get", disk.dev()}).out, "7\n");
  EXPECT_EQ(bytes_at(disk.dev(), 84, 6), std::string("\0\0" "7\0\0\0", 6));
  const std::string counter_usage =
      "libkestrun_bin disk_readerrorcnt [ope] [cnt]\nope           : set / get\n"
      "option        : -c isk lead error is clear(set only)\noption        : -n Number of set disk lead errors(set only)\n";
  EXPECT_EQ(cmd({"disk_readerrorcnt", "put", disk.dev()}).out, counter_usage);
  EXPECT_EQ(cmd({"disk_readerrorcnt", "get"}).out, counter_usage);
  kt::RunResult bad = cmd({"disk_readerrorcnt", "set", disk.dev(), "-x"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, counter_usage);

  // The signature of a fresh disk reads as zeros; a missing disk is a failure.
  kt::RunResult got = cmd({"disk_signature", "get", disk.dev()});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out,
            "version         0.00\nhdr_len         0\nraw_device_name \nmac_address     \nin_device       \n"
            "cryptinfo       \n");
  EXPECT_EQ(cmd({"disk_signature", "get", "/dev/kestrun-no-such-disk"}).code, 255);
  EXPECT_THAT(cmd({"disk_signature", "-h", "x"}).out, HasSubstr("ope           : set / get\n"));
  EXPECT_THAT(cmd({"disk_signature", "get"}).out,
              HasSubstr("libkestrun_bin disk_signature [ope] [target_device] (options)\n"));

  // The JSON forms, read back into the text forms' lines.
  std::string rec(84, '\0');
  rec[0] = 1;
  rec[4] = 2;
  rec[8] = 32;
  rec.replace(32, 5, "disk1");
  rec.replace(40, 17, "02:aa:bb:cc:dd:ee");
  rec.replace(60, 6, "array1");
  rec.replace(68, 6, "normal");
  put_bytes(disk.dev(), 0, rec);
  put_bytes(disk.dev(), 86, "13");
  const kt::RunResult j = cmd({"-j", "disk_signature", "get", disk.dev()});
  ASSERT_EQ(j.code, 0) << j.err;
  const nlohmann::ordered_json sig = nlohmann::ordered_json::parse(j.out);
  EXPECT_EQ(sig["version"], nlohmann::json::parse("[1,2]"));
  EXPECT_EQ(sig["hdr_len"], 32);
  char version[16];
  std::snprintf(version, sizeof version, "%d.%02d", sig["version"][0].get<int>(), sig["version"][1].get<int>());
  std::string text = std::string("version         ") + version + "\n";
  for (const char* key : {"hdr_len", "raw_device_name", "mac_address", "in_device", "cryptinfo"}) {
    const auto& v = sig[key];
    text += key + std::string(16 - std::strlen(key), ' ') + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
  }
  EXPECT_EQ(text, cmd({"disk_signature", "get", disk.dev()}).out);
  EXPECT_EQ(sig["mac_address"], "02:aa:bb:cc:dd:ee");
  const nlohmann::json count = nlohmann::json::parse(cmd({"-j", "disk_readerrorcnt", "get", disk.dev()}).out);
  EXPECT_EQ(count, (nlohmann::json{{"device", disk.dev()}, {"count", 13}}));
  EXPECT_EQ(cmd({"disk_readerrorcnt", "get", disk.dev()}).out, "13\n");
  // Failures: the text form's status, nothing on standard output; set has no
  // JSON form and writes nothing.
  struct Failure {
    std::vector<std::string> args;
    int code;
  } failures[] = {
      {{"-j", "disk_signature", "get", "/dev/kestrun-no-such-disk"}, 255},
      {{"-j", "disk_readerrorcnt", "get", "/dev/kestrun-no-such-disk"}, 2},
      {{"-j", "disk_readerrorcnt", "set", disk.dev(), "-c"}, 255},
      {{"-j", "disk_signature", "set", disk.dev(), "-r", "disk9"}, 255},
  };
  for (const Failure& f : failures) {
    const kt::RunResult r = cmd(f.args);
    EXPECT_EQ(r.code, f.code) << f.args[1] << " " << f.args[2];
    EXPECT_EQ(r.out, "") << f.args[1];
    EXPECT_NE(r.err, "") << f.args[1];
  }
  EXPECT_EQ(cmd({"disk_readerrorcnt", "get", disk.dev()}).out, "13\n");
  EXPECT_EQ(bytes_at(disk.dev(), 32, 5), "disk1");
}

TEST_F(Disks, PowerQueryAndTemperature) {
  root.board("dual");
  ASSERT_EQ(symlink(kt::bin("panelctl").c_str(), root.path("/usr/local/sbin/panelctl").c_str()), 0);
  root.write("/proc/kestrun/gpio/power_control/hdd0", "on\n");
  root.write("/proc/kestrun/gpio/power_control/hdd1", "off\n");
  EXPECT_EQ(LibKestrunBin_IsPowerSupplyedDisk(0), 1);
  EXPECT_EQ(LibKestrunBin_IsPowerSupplyedDisk(1), 0);
  EXPECT_EQ(LibKestrunBin_IsPowerSupplyedDisk(9), 0);
  root.remove("/usr/local/sbin/panelctl");
  EXPECT_EQ(LibKestrunBin_IsPowerSupplyedDisk(0), 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetDiskTemperature(0, "/dev/disk1"), 2);  // no smartctl: ENOENT
  kt::FakeTool& smart = root.fake("/usr/local/sbin/smartctl");
  smart.output("smartctl 7.3 (local build)\n"
               "ID# ATTRIBUTE_NAME          FLAG     VALUE WORST THRESH TYPE      UPDATED  WHEN_FAILED RAW_VALUE\n"
               "  9 Power_On_Hours          0x0032   091   091   000    Old_age   Always       -       8123\n"
               "194 Temperature_Celsius     0x0022   114   098   000    Old_age   Always       -       36 (Min/Max 18/52)\n");
  from_cmdline = 1;
  EXPECT_EQ(LibKestrunBin_GetDiskTemperature(0, "/dev/disk1"), 0);
  from_cmdline = 0;
  smart.output("194 Temperature_Celsius     0x0022   114   098   000    Old_age   Always       -\n");
  EXPECT_EQ(LibKestrunBin_GetDiskTemperature(0, "/dev/disk1"), -1);
  chmod(root.path("/usr/local/sbin/smartctl").c_str(), 0644);
  EXPECT_EQ(LibKestrunBin_GetDiskTemperature(0, "/dev/disk1"), 95);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "smartctl is not exist on this platform!36\nsmartctl doesn't have a executable flag!");
  EXPECT_EQ(smart.calls()[0].args, (std::vector<std::string>{"-d", "marvell", "-A", "/dev/disk1"}));

  // The command and its JSON form; a report without the temperature fails both.
  chmod(root.path("/usr/local/sbin/smartctl").c_str(), 0755);
  smart.output("194 Temperature_Celsius     0x0022   114   098   000    Old_age   Always       -       41\n");
  EXPECT_EQ(cmd({"disktemp", "/dev/disk1"}).out, "41\n");
  EXPECT_EQ(nlohmann::json::parse(cmd({"-j", "disktemp", "/dev/disk1"}).out),
            (nlohmann::json{{"device", "/dev/disk1"}, {"temperature", 41}}));
  smart.output("194 Temperature_Celsius     0x0022   114   098   000    Old_age   Always       -\n");
  const kt::RunResult bad = cmd({"-j", "disktemp", "/dev/disk1"});
  EXPECT_EQ(bad.code, cmd({"disktemp", "/dev/disk1"}).code);
  EXPECT_EQ(bad.code, 255);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err, "");
}

TEST_F(Disks, CommandEntriesWithFixtureArrays) {
  raid::Unit unit(root);
  unit.diskinfo("array1=raid5\ndisk1=array1\ndisk2=array1\ndisk3=normal\ndisk4=normal\n");
  for (int n = 1; n <= 2; ++n)
    unit.disk(n, raid::examine_090(raid::kUuidA, 1, "raid5", 2, 2, "/dev/disk" + std::to_string(n) + "_6"));
  unit.disk(3);
  std::map<std::string, int> info = raid::healthy(2);
  info["spare_disks"] = 1;
  unit.array(1, raid::detail("0.90", raid::kUuidA, 1, "raid5", 2, 2, "clean"), info);
  const std::vector<std::string> env = {"KESTRUN_MD_INFO_DIR=" + unit.md_info_dir()};

  kt::RunResult r = cmd({"mdhelper", "diskmode"}, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "HD 1-2 : RAID5     3,4 : SINGLE");  // nothing printed by the nested queries
  r = cmd({"mdhelper", "mdinfo", "/dev/md1"}, env);
  EXPECT_THAT(r.out, HasSubstr("level              : raid5\nstate              : active\nraid_disks         : 2\n"));
  EXPECT_THAT(r.out, HasSubstr("spare_disks        : 1\n"));
  EXPECT_THAT(r.out, HasSubstr("raid_disks name    : disk1 disk2\n"));
  // Without the fixture files the array is not running.
  EXPECT_THAT(cmd({"mdhelper", "mdinfo", "md1"}).out, HasSubstr("level              : Unkown\n"));
  EXPECT_EQ(cmd({"mdhelper", "diskinfo", "guess"}, env).out,
            "array1=raid5\narray2=off\ndisk1=array1\ndisk2=array1\ndisk3=normal\ndisk4=normal\n");

  // The array helper in JSON, read back into its text: "label : value" lines
  // padded to 19 columns, numbers as numbers, the member names as a list.
  auto json = [&](const std::vector<std::string>& args) {
    std::vector<std::string> j{"-j", "mdhelper"};
    j.insert(j.end(), args.begin(), args.end());
    const kt::RunResult got = cmd(j, env);
    EXPECT_EQ(got.code, 0) << args[0] << got.err;
    return nlohmann::ordered_json::parse(got.out);
  };
  auto labelled = [](const nlohmann::ordered_json& o, const std::string& text) {
    // Every value line of the text is in the object, in order.
    std::string lines;
    for (const auto& [key, v] : o.items()) {
      if (key == "md" || key == "disk") continue;
      std::string value;
      if (v.is_array())
        for (const auto& n : v) value += " " + n.get<std::string>();
      else
        value = " " + (v.is_string() ? v.get<std::string>() : v.dump());
      lines += key + std::string(key.size() < 19 ? 19 - key.size() : 0, ' ') + ":" + value + "\n";
    }
    std::string kept;
    for (size_t from = 0; from < text.size();) {
      const size_t end = text.find('\n', from);
      const std::string line = text.substr(from, end - from);
      if (line.find(':') != std::string::npos) kept += line + "\n";
      from = end + 1;
    }
    return lines == kept;
  };
  const nlohmann::ordered_json md = json({"mdinfo", "/dev/md1"});
  EXPECT_TRUE(labelled(md, cmd({"mdhelper", "mdinfo", "/dev/md1"}, env).out)) << md.dump();
  EXPECT_EQ(md["level"], "raid5");
  EXPECT_EQ(md["spare_disks"], 1);
  EXPECT_EQ(md["raid_disks name"], nlohmann::json::parse(R"(["disk1","disk2"])"));
  const nlohmann::ordered_json disk = json({"diskinfo", "disk1"});
  EXPECT_TRUE(labelled(disk, cmd({"mdhelper", "diskinfo", "disk1"}, env).out)) << disk.dump();
  EXPECT_EQ(disk["in_array(sb.uuid)"], "array1");
  EXPECT_EQ(json({"diskmode"})["diskmode"], cmd({"mdhelper", "diskmode"}, env).out);
  std::string cap;
  const nlohmann::ordered_json usage = json({"diskcap"});
  for (const auto& pct : usage["diskcap"]) cap += pct.dump() + " ";
  EXPECT_EQ(cap, cmd({"mdhelper", "diskcap"}, env).out);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "mdhelper", "mdinfo", "md9"}, {"-j", "mdhelper", "diskinfo", "disk9"},
        {"-j", "mdhelper", "diskinfo", "guess"}, {"-j", "mdhelper", "GetEmptyMdNameForTmp"}}) {
    const kt::RunResult bad = cmd(args, env);
    EXPECT_EQ(bad.code, 255) << args[2];
    EXPECT_EQ(bad.out, "") << args[2];
    EXPECT_NE(bad.err, "") << args[2];
  }

  // Name look-ups print their results; a miss exits 255.
  EXPECT_EQ(cmd({"diskname", "/dev/sdb"}).out, "/dev/disk2\n");
  EXPECT_EQ(cmd({"devname", "disk3"}).out, "sdc\n");
  EXPECT_EQ(cmd({"scsiid", "sdc"}).out, "2:0:0:0\n");
  EXPECT_EQ(cmd({"devname", "disk4"}).code, 255);
  // Their JSON forms name the same devices; a miss prints nothing there.
  EXPECT_EQ(nlohmann::json::parse(cmd({"-j", "diskname", "/dev/sdb"}).out),
            (nlohmann::json{{"devname", "/dev/sdb"}, {"diskname", "/dev/disk2"}}));
  EXPECT_EQ(nlohmann::json::parse(cmd({"-j", "devname", "disk3"}).out),
            (nlohmann::json{{"diskname", "disk3"}, {"devname", "sdc"}}));
  EXPECT_EQ(nlohmann::json::parse(cmd({"-j", "scsiid", "sdc"}).out),
            (nlohmann::json{{"name", "sdc"}, {"scsiid", "2:0:0:0"}}));
  r = cmd({"-j", "devname", "disk4"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "");
  r = cmd({"diskpath"});
  EXPECT_THAT(r.out, HasSubstr(";\nHDD_INTERNAL=1,\thost0/target0:0:0/0:0:0:0,\t0:0:0:0\n"));
  EXPECT_THAT(r.out, HasSubstr("HDD_USB=4,\tpci0000:00/0000:00:1c.0/0000:04:00.0,\t1,\t-1\n"));
  // Its JSON form, read back into the text's lines.
  const nlohmann::ordered_json table = nlohmann::ordered_json::parse(cmd({"-j", "diskpath"}).out);
  std::string text;
  for (const char* label : {"HDD_DISKNAME", "USB_DISKNAME"})
    if (table.contains(label)) text += std::string(label) + "=" + table[label].get<std::string>() + "\n";
  text += ";\n";
  for (const char* label : {"HDD_INTERNAL", "HDD_USB"}) {
    for (const auto& slot : table[label]) {
      std::string line;
      for (const auto& [key, v] : slot.items())
        line += (line.empty() ? "" : ",\t") + (v.is_string() ? v.get<std::string>() : v.dump());
      text += std::string(label) + "=" + line + "\n";
    }
  }
  // The text lists the slots in table order; the JSON groups them by kind.
  auto sorted_lines = [](const std::string& t) {
    std::vector<std::string> lines;
    for (size_t from = 0; from < t.size();) {
      const size_t end = t.find('\n', from);
      lines.push_back(t.substr(from, end - from));
      from = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted_lines(text), sorted_lines(r.out));
  EXPECT_EQ(table["HDD_INTERNAL"][0]["scsi_addr"], "0:0:0:0");
}

}  // namespace
