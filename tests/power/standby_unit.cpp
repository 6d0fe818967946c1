// The standby and resume sequences against a recorder of system actions: the
// order of steps, the messages, and that every failure is reported and the
// sequence goes on. File work (the init table, the copies into the RAM root) is
// real, in a simulated tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "standby.h"
#include "swlog.h"

namespace {

using sleepwarden::SystemOps;

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

void hook(int level, const std::string& text, void* ctx) {
  static const char* kLetters = "!!!EWNID";
  static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(1, kLetters[level]) + ": " + text);
}

// Records each action as one line among the messages; actions whose line begins
// with one of `fail` fail with EPERM.
class Recorder : public SystemOps {
 public:
  Recorder(const kt::SimRoot& root, std::vector<std::string>* steps) : root_(root), steps_(steps) {}

  std::vector<std::string> fail;
  std::map<std::string, int> status;  // run(): wait status by tool
  std::string inspect = "/boot/initrd.kestrun: ASCII cpio archive (SVR4 with no CRC)\n";
  std::string table_at_hup;           // /etc/inittab as init would reread it

  int mount(const std::string& s, const std::string& t, const std::string& type) override {
    return step("mount " + type + " " + s + " " + t);
  }
  int remount(const std::string& s, const std::string& t, bool ro) override {
    return step(std::string("remount ") + (ro ? "ro " : "rw ") + s + " " + t);
  }
  int umount(const std::string& t) override {
    const int rc = step("umount " + t);
    if (rc == 0 && root_.exists("/etc/mtab")) {
      // The kernel's table forgets what was unmounted.
      std::string kept, text = root_.read("/etc/mtab");
      for (size_t p = 0; p < text.size();) {
        size_t e = text.find('\n', p);
        std::string line = text.substr(p, e - p + 1);
        p = e + 1;
        if (line.find(" " + t + " ") == std::string::npos) kept += line;
      }
      root_.write("/etc/mtab", kept);
    }
    return rc;
  }
  int swapoff(const std::string& d) override { return step("swapoff " + d); }
  int chdir(const std::string& d) override { return step("chdir " + d); }
  int pivot_root(const std::string& n, const std::string& o) override { return step("pivot_root " + n + " " + o); }
  int chroot(const std::string& d) override { return step("chroot " + d); }
  int signal_init(int sig) override {
    if (sig == SIGHUP && root_.exists("/etc/inittab")) table_at_hup = root_.read("/etc/inittab");
    return step("signal " + std::to_string(sig));
  }
  int pause_seconds(unsigned s) override { return step("pause " + std::to_string(s)); }
  void sync() override { step("sync"); }
  int reopen_console() override { return step("console"); }
  int run(const std::vector<std::string>& argv) override {
    if (step("run " + join(argv)) != 0) return -1;
    auto it = status.find(argv[0]);
    return it == status.end() ? 0 : it->second;
  }
  int shell(const std::string& text, const std::vector<std::string>& paths) override {
    return step("shell " + text + " | " + join(paths)) == 0 ? 0 : -1;
  }
  int shell_read(const std::string& text, const std::vector<std::string>& paths, std::string* out,
                 size_t max) override {
    if (step("shell " + text + " | " + join(paths)) != 0) return -1;
    *out = inspect.substr(0, max);
    return 0;
  }
  void arm_reboot_alarm(unsigned s) override { step("alarm " + std::to_string(s)); }
  void reboot_now() override { step("reboot"); }
  void disarm_alarm() override { step("disarm"); }

 private:
  int step(const std::string& line) {
    steps_->push_back(line);
    for (const auto& f : fail) {
      if (line.rfind(f, 0) == 0) {
        errno = EPERM;
        return -1;
      }
    }
    return 0;
  }
  const kt::SimRoot& root_;
  std::vector<std::string>* steps_;
};

constexpr char kInittab[] =
    "::sysinit:/etc/init.d/rcS\n"
    "::respawn:/sbin/getty -L ttyS0 115200 vt100\n"
    "  ::respawn:/usr/local/sbin/keepme\n"
    "::respawn:/usr/local/sbin/alarmkeeper\n"
    "::shutdown:/etc/init.d/rcK\n";

class Standby : public ::testing::Test {
 protected:
  void SetUp() override {
    sleepwarden::log_configure(true, false);
    sleepwarden::log_set_hook(hook, &steps);
    root.write("/etc/inittab", kInittab);
    root.write("/etc/mtab",
               "/dev/root / ext3 rw 0 0\n"
               "proc /proc proc rw 0 0\n"
               "/dev/md0 /mnt/array1 xfs rw 0 0\n"
               "broken-line\n"
               "/dev/sdb1 /mnt/usbdisk1 vfat rw 0 0\n");
    root.write("/proc/swaps", "Filename Type Size Used Priority\n/dev/md1 partition 1048572 0 -1\n");
    root.write("/etc/nas_feature", "MAX_DISK_NUM=2\n");
    root.write("/etc/tavik/info", "hostname=KS-4200\n");
    root.write("/etc/sleepwarden/standby.inittab", "::respawn:/usr/local/sbin/sleepwarden -s -f -l /etc/sleepwarden/pclist\n");
    for (const char* f : {"standby.df", "standby.mount", "standby.config"}) root.write(std::string("/etc/sleepwarden/") + f, f);
    root.write("/usr/local/sbin/sleepwarden", "program", 0755);
    for (const char* d : {"/mnt/ram/etc/tavik", "/mnt/ram/usr/local/sbin", "/mnt/ram/tmp"}) root.mkdir(d);
  }
  void TearDown() override { sleepwarden::log_set_hook(nullptr, nullptr); }

  kt::SimRoot root;
  kt::SimRoot::Use use{root};
  std::vector<std::string> steps;
  Recorder ops{root, &steps};
  sleepwarden::StandbyConfig cfg{false, false, "", "", "/dev/ram0"};
};

const std::vector<std::string> kRamRootSteps = {
    "I: create ram-rootfs",
    "shell file \"$1\" | /boot/initrd.kestrun",
    "I: use cpio style initrd.",
    "I: use /boot/initrd.kestrun(cpio type image)",
    "I: format /dev/ram0 and mount it to /mnt/ram",
    "shell yes | mkfs.ext2 \"$1\" > /dev/null && mount \"$1\" \"$2\" | /dev/ram0 /mnt/ram",
    "I: extracting cpio image to /mnt/ram/",
    "shell cd \"$1\" && dd if=\"$2\" bs=64 skip=1 | gzip -dc | cpio -idm && cd / | /mnt/ram /boot/initrd.kestrun",
    "I: unmounting /mnt/ram",
    "shell umount -f \"$1\" | /mnt/ram",
};

TEST_F(Standby, StepsInOrder) {
  EXPECT_EQ(sleepwarden::run_standby(ops, cfg), sleepwarden::StandbyEnd::kStandby);
  std::vector<std::string> want = {"console", "I: put nologin"};
  want.insert(want.end(), kRamRootSteps.begin(), kRamRootSteps.end());
  const std::vector<std::string> rest = {
      "I: down all processes",
      "run /etc/init.d/standby.rcDown standby",
      "I: restart init(1) with no respawn in inittab(5)",
      "remount rw /dev/root /",
      "signal 1",
      "pause 1",
      "I: kills the survived processes",
      "run killall -KILL sh getty",
      "I: remove /etc/nologin",
      "sync",
      "I: unmount some file-systems. and turn off swaps",
      "remount ro /dev/root /",
      "swapoff /dev/md1",
      "umount /mnt/array1",
      "E: unknown record at 4 in mtab: broken-line",
      "umount /mnt/usbdisk1",
      "remount ro /dev/root /",
      "E: unknown record at 3 in mtab: broken-line",
      "umount /proc",
      "I: mount new rootfs",
      "mount ext2 /dev/ram0 /mnt/ram/",
      "I: copy the PC-list and inittab(5) into new rootfs",
      "shell mv \"$1\" \"$2\" | /mnt/ram/etc/homarra_emergence /mnt/ram/etc/homarra_standby",
      "I: change rootfs",
      "chdir /mnt/ram/",
      "pivot_root . mnt/",
      "chroot .",
      "I: restart new rootfs",
      "signal 3",
  };
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(steps, want);

  // init reread a table with only the lines that begin with ::respawn: commented out;
  // the original is back in place and no backup is left.
  EXPECT_EQ(ops.table_at_hup,
            "::sysinit:/etc/init.d/rcS\n"
            "#::respawn:/sbin/getty -L ttyS0 115200 vt100\n"
            "  ::respawn:/usr/local/sbin/keepme\n"
            "#::respawn:/usr/local/sbin/alarmkeeper\n"
            "::shutdown:/etc/init.d/rcK\n");
  EXPECT_EQ(root.read("/etc/inittab"), kInittab);
  EXPECT_FALSE(root.exists("/etc/.inittab.sleepwarden"));
  EXPECT_FALSE(root.exists("/etc/nologin"));
  // What the RAM root gets.
  EXPECT_EQ(root.read("/mnt/ram/usr/local/sbin/sleepwarden"), "program");
  EXPECT_EQ(root.read("/mnt/ram/etc/inittab"), root.read("/etc/sleepwarden/standby.inittab"));
  EXPECT_EQ(root.read("/mnt/ram/tmp/standby.mount"), "standby.mount");
  EXPECT_EQ(root.read("/mnt/ram/etc/tavik/info"), "hostname=KS-4200\n");
}

TEST_F(Standby, ImageKinds) {
  struct Case {
    const char* platform;  // class folder present, or ""
    const char* inspect;
    std::vector<std::string> fill;
  } cases[] = {
      {"/sys/class/pinora", "",
       {"I: use /boot/initrd-atom_d510.kestrun", "shell dd if=\"$1\" | gzip -dc > \"$2\" | /boot/initrd-atom_d510.kestrun /dev/ram0"}},
      {"/sys/class/cedrix", "",
       {"I: use /boot/initrd-bromolow.kestrun", "shell dd if=\"$1\" | gzip -dc > \"$2\" | /boot/initrd-bromolow.kestrun /dev/ram0"}},
      {"", "/boot/initrd.kestrun: gzip compressed data, was \"ramdisk\"\n",
       {"shell file \"$1\" | /boot/initrd.kestrun", "I: use blk style initrd.", "I: use /boot/initrd.kestrun(blk type image)",
        "shell dd if=\"$1\" bs=64 skip=1 | gzip -dc > \"$2\" | /boot/initrd.kestrun /dev/ram0"}},
      // "cpio" anywhere in the answer picks the archive style.
      {"", "/boot/initrd.kestrun: data with cpio inside\n",
       {"shell file \"$1\" | /boot/initrd.kestrun", "I: use cpio style initrd."}},
  };
  for (const Case& c : cases) {
    steps.clear();
    root.remove("/sys/class");
    if (*c.platform != '\0') root.mkdir(c.platform);
    ops.inspect = c.inspect;
    sleepwarden::run_standby(ops, cfg);
    auto at = std::find(steps.begin(), steps.end(), "I: create ram-rootfs");
    ASSERT_NE(at, steps.end());
    std::vector<std::string> got(at + 1, at + 1 + static_cast<long>(c.fill.size()));
    EXPECT_EQ(got, c.fill) << c.inspect;
  }
}

TEST_F(Standby, GivenImageIsCopiedAsItIs) {
  root.write("/images/mine.img", "RAMDISK");
  cfg.initrd = root.path("/images/mine.img");
  cfg.listfile = root.path("/etc/pcs");
  root.write("/etc/pcs", "192.0.2.7\n");
  root.mkdir("/mnt/ram/etc/sleepwarden");
  sleepwarden::run_standby(ops, cfg);
  EXPECT_EQ(root.read("/dev/ram0"), "RAMDISK");
  EXPECT_EQ(root.read("/mnt/ram/etc/sleepwarden/pclist"), "192.0.2.7\n");
  // The image brings its own program.
  EXPECT_FALSE(root.exists("/mnt/ram/usr/local/sbin/sleepwarden"));
}

// Every step fails: each is reported and the sequence still reaches its end.
TEST_F(Standby, FailuresAreReportedAndTheSequenceGoesOn) {
  ops.fail = {"mount", "remount", "umount", "swapoff", "chdir", "pivot_root", "chroot", "signal", "shell", "run"};
  root.remove("/proc/swaps");
  root.remove("/etc/inittab");
  cfg.rootfs = "/dev/md9";
  sleepwarden::run_standby(ops, cfg);
  auto has = [&](const std::string& s) { return std::find(steps.begin(), steps.end(), s) != steps.end(); };
  const std::string eperm = std::strerror(EPERM);
  EXPECT_TRUE(has("E: popen \"file /boot/initrd.kestrun\" failed: " + eperm));
  EXPECT_TRUE(has("I: use /boot/initrd.kestrun"));
  EXPECT_TRUE(has("E: down all processes failed"));
  EXPECT_TRUE(has("E: backup inittab(5) failed: " + std::string(std::strerror(ENOENT))));
  EXPECT_TRUE(has("W: restart init failed: " + eperm));
  EXPECT_FALSE(has("pause 1"));
  EXPECT_TRUE(has("E: kills the survived processes failed"));
  EXPECT_TRUE(has("E: fopen swaps failed: " + std::string(std::strerror(ENOENT))));
  EXPECT_TRUE(has("E: umount /mnt/array1 failed: " + eperm));
  // Without a type the device is tried as ext2, then ext3.
  EXPECT_TRUE(has("mount ext2 /dev/md9 /mnt/ram/"));
  EXPECT_TRUE(has("mount ext3 /dev/md9 /mnt/ram/"));
  EXPECT_TRUE(has("E: mount new rootfs failed: " + eperm));
  EXPECT_TRUE(has("E: create kestrun file failed!\n"));
  EXPECT_TRUE(has("E: chdir failed: " + eperm));
  EXPECT_TRUE(has("E: pivot_root failed: " + eperm));
  EXPECT_TRUE(has("E: chroot failed: " + eperm));
  EXPECT_EQ(steps.back(), "E: restart init failed(2): " + eperm);
}

TEST_F(Standby, PauseFailureAndARestoreFailure) {
  ops.fail = {"pause"};
  sleepwarden::run_standby(ops, cfg);
  auto at = std::find(steps.begin(), steps.end(), "pause 1");
  ASSERT_NE(at, steps.end());
  EXPECT_EQ(*(at + 1), "W: milisleep failed: " + std::string(std::strerror(EPERM)));
  EXPECT_EQ(root.read("/etc/inittab"), kInittab);
}

TEST_F(Standby, ShutdownInsteadOfStandby) {
  struct Case {
    const char* feature;
    int backup_status;
    bool unconditional;
    bool shutdown;
  } cases[] = {
      {"SUPPORT_WOL_INT=1\n", 1 << 8, false, true},
      {"SUPPORT_WOL_INT=1\n", 0, false, false},      // a backup task is waiting
      {"SUPPORT_WOL_INT=1\n", 1 << 8, true, false},  // -u
      {"SUPPORT_WOL_INT=0\n", 1 << 8, false, false},
      {"SUPPORT_WOL_INT=10\n", 1 << 8, false, false},
  };
  for (const Case& c : cases) {
    steps.clear();
    root.write("/etc/nas_feature", c.feature);
    ops.status["/usr/local/lib/libbackup.sh"] = c.backup_status;
    cfg.unconditional = c.unconditional;
    const auto end = sleepwarden::run_standby(ops, cfg);
    ASSERT_FALSE(steps.empty());
    // The backup script is asked whenever the feature is there.
    EXPECT_EQ(steps[0], "run /usr/local/lib/libbackup.sh HasWaitingTask");
    if (c.shutdown) {
      EXPECT_EQ(end, sleepwarden::StandbyEnd::kShutdown);
      EXPECT_EQ(steps, (std::vector<std::string>{"run /usr/local/lib/libbackup.sh HasWaitingTask",
                                                 "shell echo WOLReady > \"$1\" | /proc/kestrun/cpu_status",
                                                 "run /sbin/shutdown"}));
    } else {
      EXPECT_EQ(end, sleepwarden::StandbyEnd::kStandby) << c.feature;
      EXPECT_EQ(steps[1], "console");
    }
  }
}

TEST_F(Standby, ResumeStepsAndNote) {
  root.mkdir("/etc/sleepwarden");
  sleepwarden::run_resume(ops, "xfs,/dev/sda2", "received Magic Packet from 02:00:5e:10:00:01");
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "alarm 60", "run /etc/init.d/standby.rcDown resume", "I: mount new rootfs",
                       "mount xfs /dev/sda2 /mnt", "I: change rootfs", "chdir /mnt/", "pivot_root . etc/sleepwarden/",
                       "chroot .", "I: restart new rootfs", "signal 3", "disarm"}));
  EXPECT_EQ(root.read("/etc/sleepwarden/sleepwardenlog"), "received Magic Packet from 02:00:5e:10:00:01\n");
}

TEST_F(Standby, ResumeFailures) {
  // A failed switch of the root reboots at once.
  ops.fail = {"run", "mount", "pivot_root"};
  sleepwarden::run_resume(ops, "/dev/sda2", "received active signal from 192.0.2.9");
  const std::string eperm = std::strerror(EPERM);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "alarm 60", "run /etc/init.d/standby.rcDown resume", "E: down all processes failed",
                       "I: mount new rootfs", "mount ext2 /dev/sda2 /mnt", "mount ext3 /dev/sda2 /mnt",
                       "E: mount rootfs failed: " + eperm, "I: change rootfs", "chdir /mnt/",
                       "pivot_root . etc/sleepwarden/", "E: pivot_root failed: " + eperm, "reboot"}));
  // Other failures go on; a note that cannot be written is a warning.
  steps.clear();
  ops.fail = {"chroot", "signal"};
  root.remove("/etc/sleepwarden");
  sleepwarden::run_resume(ops, "xfs,/dev/sda2", "received active signal from 192.0.2.9");
  EXPECT_EQ(std::vector<std::string>(steps.end() - 7, steps.end()),
            (std::vector<std::string>{"chroot .", "E: chroot failed: " + eperm,
                                      "W: put resume log failed: " + std::string(std::strerror(ENOENT)),
                                      "I: restart new rootfs", "signal 3", "E: restart init failed(2): " + eperm,
                                      "disarm"}));
}

}  // namespace
