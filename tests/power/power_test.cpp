// The three power programs as programs: command lines, the sleep timer judged
// by cron's own crontab, its check mode on the test clock, and the RAM-root
// image unpacked as the standby sequence does and run chrooted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "confine.h"
#include "harness.h"
#include "standby.h"

namespace {

// crontab installs into a tmpfs over its spool folder in a private mount
// namespace, so no real crontab is touched.
kt::RunResult crontab_judge(const std::string& file) {
  const std::string script =
      "gid=$(getent group crontab | cut -d: -f3) && "
      "mount -t tmpfs -o mode=1730,gid=$gid tmpfs /var/spool/cron/crontabs && crontab -u root \"$1\"";
  return kt::run({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", file});
}

bool can_judge() {
  return geteuid() == 0 && kt::run({"sh", "-c", "command -v crontab && getent group crontab"}).code == 0 &&
         kt::run({"unshare", "--mount", "true"}).code == 0;
}

struct TimerFixture {
  const char* name;
  const char* settings;
  const char* crontab;  // what timerplan writes
  const char* said;     // its messages before the dump
};

const TimerFixture kFixtures[] = {
    {"every kind",
     "# sleep timer\n"
     "timer1_mode=day\ntimer1_up=800\ntimer1_down=2600\n"
     "timer2_mode=week\r\ntimer2_up=2200\r\ntimer2_down=2530\r\ntimer2_week=sat\r\n"
     "timer3_mode=week\ntimer3_up=0830\ntimer3_down=1730\ntimer3_week=mon,wed\n"
     "timer4_mode=day\n",
     "00 08 * * * /usr/local/sbin/PowerSave.sh resume-cron\n"
     "00 02 * * * /usr/local/sbin/PowerSave.sh standby-cron\n"
     "00 22 * * 6 /usr/local/sbin/PowerSave.sh resume-cron\n"
     "30 01 * * 0 /usr/local/sbin/PowerSave.sh standby-cron\n"
     "30 08 * * 1,3 /usr/local/sbin/PowerSave.sh resume-cron\n"
     "30 17 * * 1,3 /usr/local/sbin/PowerSave.sh standby-cron\n",
     ""},
    {"bad times lose only their own timer",
     "timer1_mode=day\ntimer1_up=700\ntimer1_down=1900\n"
     "timer2_mode=day\ntimer2_up=2575\ntimer2_down=900\n"
     "timer3_mode=week\ntimer3_up=700\ntimer3_down=1900\ntimer3_week=\n"
     "timer9\n",
     "00 07 * * * /usr/local/sbin/PowerSave.sh resume-cron\n"
     "00 19 * * * /usr/local/sbin/PowerSave.sh standby-cron\n",
     "** skip invalid line: [timer3_week=]\n** skip invalid line: [timer9]\n"},
    {"all disabled", "timer1_mode=disable\ntimer2_mode=disable\ntimer3_mode=disable\n", "", ""},
    // A line longer than the settings' lines is one line: its tail is no setting.
    {"long line",
     "timer1_mode=day\ntimer1_up=600\ntimer1_down=2000\n"
     "# ........................................................................................................"
     "timer2_mode=day\n",
     "00 06 * * * /usr/local/sbin/PowerSave.sh resume-cron\n"
     "00 20 * * * /usr/local/sbin/PowerSave.sh standby-cron\n",
     ""},
};

TEST(Timerplan, CrontabAcceptsEveryFixture) {
  kt::SimRoot root;
  if (!can_judge()) GTEST_SKIP() << "needs root, crontab and a private mount namespace";
  // The judge itself: a bad minute fails the whole file.
  root.write("/bad", "75 09 * * * /usr/local/sbin/PowerSave.sh standby-cron\n");
  kt::RunResult bad = crontab_judge(root.path("/bad"));
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("bad minute"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("errors in crontab file, can't install."), std::string::npos) << bad.err;

  for (const TimerFixture& f : kFixtures) {
    root.write("/settings", f.settings);
    const std::string out = root.path("/crontab.new");
    kt::RunResult r = kt::run({kt::bin("timerplan"), "-i", root.path("/settings"), "-o", out});
    EXPECT_EQ(r.code, 0) << f.name;
    EXPECT_EQ(root.read("/crontab.new"), f.crontab) << f.name;
    EXPECT_EQ(r.out.substr(0, std::string(f.said).size()), f.said) << f.name;
    EXPECT_NE(r.out.find("--- timer 0 ---\n"), std::string::npos);
    EXPECT_NE(r.out.find("crontab.tmp [" + out + "] was generated.\n"), std::string::npos);
    kt::RunResult judged = crontab_judge(out);
    EXPECT_EQ(judged.code, 0) << f.name << ": " << judged.err;
  }
  // The debug form adds comment lines, which crontab takes too.
  root.write("/settings", kFixtures[0].settings);
  kt::RunResult r = kt::run({kt::bin("timerplan"), "-d", "-i", root.path("/settings"), "-o", root.path("/dbg")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(root.read("/dbg").substr(0, 34), "### timer 1\n## everyday, 0800 2600");
  EXPECT_NE(r.out.find("timer 2 week = 0x40\n"), std::string::npos);
  EXPECT_NE(r.out.find("over 24h [2600]\n"), std::string::npos);
  EXPECT_NE(r.out.find("---\nret=0\n"), std::string::npos);
  EXPECT_EQ(crontab_judge(root.path("/dbg")).code, 0);
}

TEST(Timerplan, CommandLine) {
  kt::SimRoot root;
  EXPECT_EQ(kt::run({kt::bin("timerplan"), "-V"}).out, "timerplan: Ver.1.01\n");
  const std::string usage = "usage: timerplan [-hVc]  [-i config file] [-o output file] \n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"-i", "/nonexistent"}, {}}) {
    std::vector<std::string> argv{kt::bin("timerplan")};
    argv.insert(argv.end(), args.begin(), args.end());
    kt::RunResult r = kt::run(argv);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage);
  }
  kt::RunResult missing = kt::run({kt::bin("timerplan"), "-i", root.path("/none"), "-o", root.path("/out")});
  EXPECT_EQ(missing.code, 255);
  EXPECT_EQ(missing.out, root.path("/none") + " open fail.");
  EXPECT_FALSE(root.exists("/out"));
  // The output replaces a file through a rename: a symlink there is replaced, not followed.
  root.write("/settings", "timer1_mode=day\ntimer1_up=700\ntimer1_down=1900\n");
  root.write("/victim", "keep\n");
  ASSERT_EQ(symlink(root.path("/victim").c_str(), root.path("/link").c_str()), 0);
  EXPECT_EQ(kt::run({kt::bin("timerplan"), "-i", root.path("/settings"), "-o", root.path("/link")}).code, 0);
  EXPECT_EQ(root.read("/victim"), "keep\n");
}

// Seconds since the epoch of a UTC date and time.
long long at(int year, int mon, int day, int h, int m) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  return static_cast<long long>(timegm(&tm));
}

TEST(Timerplan, CheckModeOnTheTestClock) {
  kt::SimRoot root;
  struct Case {
    const char* what;
    const char* settings;
    long long when;
    int code;
  } cases[] = {
      // 2026-12-16 is a Wednesday, 2026-12-20 a Sunday.
      {"day period into the next day", "timer1_mode=day\ntimer1_up=800\ntimer1_down=2600\n", at(2026, 12, 16, 1, 30), 10},
      {"day period, before it", "timer1_mode=day\ntimer1_up=800\ntimer1_down=2600\n", at(2026, 12, 16, 7, 54), 100},
      {"five minutes before the wake-up", "timer1_mode=day\ntimer1_up=830\ntimer1_down=2600\n", at(2026, 12, 16, 8, 25), 10},
      // The hhmmss arithmetic: 800 starts at 79500, after 07:59:59.
      {"on the hour, five minutes before", "timer1_mode=day\ntimer1_up=800\ntimer1_down=2600\n", at(2026, 12, 16, 7, 55), 100},
      {"Saturday's period on Sunday night",
       "timer1_mode=week\ntimer1_up=2200\ntimer1_down=2530\ntimer1_week=sat\n", at(2026, 12, 20, 1, 0), 10},
      {"Saturday's period on Monday night",
       "timer1_mode=week\ntimer1_up=2200\ntimer1_down=2530\ntimer1_week=sat\n", at(2026, 12, 21, 1, 0), 100},
      {"wake-up at 00:02", "timer1_mode=day\ntimer1_up=2\ntimer1_down=600\n", at(2026, 12, 16, 0, 1), 10},
      {"no timers", "", at(2026, 12, 16, 12, 0), 10},
      {"a timer with its end before its start", "timer2_mode=day\ntimer2_up=2300\ntimer2_down=2200\n",
       at(2026, 12, 16, 23, 30), 100},
  };
  for (const Case& c : cases) {
    root.write("/settings", c.settings);
    root.write("/clock", std::to_string(c.when) + "\n");
    kt::RunResult r = kt::run({kt::bin("timerplan"), "-c", "-i", root.path("/settings")},
                              {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "TZ=UTC"});
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
  }
  kt::RunResult traced = kt::run({kt::bin("timerplan"), "-c", "-d", "-i", root.path("/settings")},
                                 {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "TZ=UTC"});
  EXPECT_NE(traced.out.find(">CheckPowerOnPeriod\n"), std::string::npos);
  EXPECT_NE(traced.out.find("-- Today : crntTimeval=233000 week=[wed,]\n"), std::string::npos) << traced.out;
  EXPECT_NE(traced.out.find("** error timer 2 param error.(uptime=229500,downtime=220000)\n"), std::string::npos);
  EXPECT_NE(traced.out.find("---\nret=100\n"), std::string::npos);
}

TEST(Wakecast, CommandLine) {
  const std::string w = kt::bin("wakecast");
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage;
  } cases[] = {
      {{"-m", "02:6b:77:00:00:02", "-A", "-S"}, 0, true},
      {{"-m", "02:6b:77:00:00:02", "-o"}, 0, true},
      {{"-h"}, 0, true},
      {{"-m", "02:6b:77:00:00"}, 1, true},
      {{"-m", "02:6b:77:00:00:02", "-T", "12a"}, 1, true},
      {{"-m", "02:6b:77:00:00:02", "-I", "-5"}, 1, true},
      {{"-p", "no-such-service-here", "-m", "02:6b:77:00:00:02", "-i", "127.0.0.1", "-A"}, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{w};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kt::RunResult r = kt::run(argv);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out.rfind("wakecast Version.1.00 modifiled by KESTRUN \n\ninterval sending exampel:\n", 0) == 0, c.usage)
        << r.out;
  }
  kt::RunResult unknown = kt::run({w, "-p", "no-such-service-here", "-i", "127.0.0.1"});
  EXPECT_EQ(unknown.err.rfind("unknown host 127.0.0.1: ", 0), 0u) << unknown.err;
}

TEST(Sleepwarden, CommandLine) {
  kt::SimRoot root;
  const std::string sw = kt::bin("sleepwarden");
  EXPECT_EQ(root.run({sw, "-V"}).out, "sleepwarden: Ver.1.4\n");
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"-h"}, 0},       {{"-a"}, 1},         {{"-p", "70000"}, 1},        {{"-p", "no-such-service-here"}, 1},
      {{"-f", "x"}, 1},  {{"-c"}, 1},         {{"-c", "192.0.2.1", "active", "12a"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{sw};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kt::RunResult r = root.run(argv);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out.rfind("usage: sleepwarden [-abdfsuv] [-i initrd]", 0), 0u) << r.out;
  }
  // "list" alone resolves nothing and signals only a live sleepwarden: a pid file
  // naming another program leaves it alone.
  const pid_t other = fork();
  if (other == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  root.write("/var/run/sleepwarden.pid", std::to_string(other) + "\n");
  EXPECT_EQ(root.run({sw, "-c", "list"}).code, 0);
  usleep(100000);
  EXPECT_EQ(kill(other, 0), 0);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

// The test RAM root: a cpio archive of the built daemon and what ldd lists for
// it, gzip-compressed behind a 64-byte image header.
TEST(RamRoot, ImageUnpacksAndRunsChrooted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a user namespace";
  kt::SimRoot root;
  const std::string tree = root.path("/tree");
  const std::string build =
      "set -e; T=\"$1\"; P=\"$2\"; mkdir -p \"$T/usr/local/sbin\"; cp \"$P\" \"$T/usr/local/sbin/sleepwarden\"; "
      "for lib in $(ldd \"$P\" | grep -o '/[^ ]*'); do mkdir -p \"$T$(dirname \"$lib\")\"; cp -L \"$lib\" \"$T$lib\"; done; "
      "cd \"$T\" && find . | cpio -o -H newc --quiet | gzip -1 > \"$3\"; "
      "mkimage -A arm -O linux -T ramdisk -C gzip -n 'kestrun cpio ramdisk' -d \"$3\" \"$4\" > /dev/null";
  kt::RunResult made = kt::run({"sh", "-c", build, "sh", tree, kt::bin("sleepwarden"), root.path("/payload.gz"),
                                root.path("/boot/initrd.kestrun")});
  ASSERT_EQ(made.code, 0) << made.err;
  struct stat st {};
  ASSERT_EQ(stat(root.path("/boot/initrd.kestrun").c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 64 + [&] { struct stat p{}; stat(root.path("/payload.gz").c_str(), &p); return p.st_size; }());
  // The inspection of the standby sequence sees an archive image.
  kt::RunResult kind = kt::run({"sh", "-c", sleepwarden::kInspect, "sh", root.path("/boot/initrd.kestrun")});
  EXPECT_NE(kind.out.find("cpio"), std::string::npos) << kind.out;
  // Unpacked by the sequence's own command text.
  root.mkdir("/mnt/ram");
  kt::RunResult unpacked = kt::run({"sh", "-c", sleepwarden::kExtractCpio, "sh", root.path("/mnt/ram"),
                                    root.path("/boot/initrd.kestrun")});
  ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  chmod(root.dir().c_str(), 0755);
  // A RAM root has its own /proc (the sanitizer build's runtime reads it too).
  root.mkdir("/mnt/ram/proc");
  kt::run({"chown", "-R", "65534:65534", root.dir()});
  const pid_t pid = pt::confine_spawn(
      {"sh", "-c", "mount -t proc proc \"$1/proc\" && exec chroot \"$1\" /usr/local/sbin/sleepwarden -V", "sh",
       root.path("/mnt/ram")},
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, root.path("/out"));
  if (pid < 0) GTEST_SKIP() << "user namespaces cannot be made here; skipped";
  EXPECT_EQ(pt::confine_wait(pid), 0);
  EXPECT_EQ(root.read("/out"), "sleepwarden: Ver.1.4\n");
}

}  // namespace
