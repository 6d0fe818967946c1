// panelctl as a program: its command line, printed errors and exit statuses, the
// trace file, and the watch daemon's start, stop and refusal of a second start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace {

class Panelctl : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance().board("dual");
    log_file = root.dir() + "/.syslog";
    env = {"KESTRUN_LOG_FILE=" + log_file};
  }
  void TearDown() override {
    // A daemon a failed test left behind does not outlive it.
    if (pid_t pid = daemon_pid(); pid > 0) kill(pid, SIGKILL);
  }
  kt::RunResult panelctl(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    args.insert(args.begin(), kt::bin("panelctl"));
    std::vector<std::string> e = env;
    e.insert(e.end(), extra.begin(), extra.end());
    return root.run(args, nullptr, e);
  }
  pid_t daemon_pid() {
    if (!root.exists("/var/run/panelctl.pid")) return 0;
    return static_cast<pid_t>(std::atoi(root.read("/var/run/panelctl.pid").c_str()));
  }
  std::string log() { return root.exists("/.syslog") ? root.read("/.syslog") : ""; }

  kt::SimRoot root;
  std::string log_file;
  std::vector<std::string> env;
};

TEST_F(Panelctl, ExitStatusAndPrintedAnswers) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{}, 0, ""},  // usage, checked below
      {{"-a", "system_get_mode"}, 0, "This is a miconless NAS\n"},
      {{"-a", "no_such"}, 255, "err: argCmd: invalid command. (no_such)\n\n"},
      {{"-a", "bz_on", "on3off3"}, 255, "err: \n"},
      {{"-a", "hdd_set_power", "hdd3"},
       255,
       "Warning! This model don't have hdd3\nerr: ComSetSystemHDDPower: invalid parameter.\n\n"},
      {{"-a", "led_set_code_error", "12"}, 0, ""},
      {{"-b", "-a", "led_set_code_error"}, 0, "#[panelctl.led_set_code_error]\nled_set_code_error=12\n"},
      {{"-z"}, 255, ""},
  };
  for (const Case& c : cases) {
    kt::RunResult r = panelctl(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.code, c.code) << label << r.err;
    if (!c.args.empty() && c.args[0] == "-z") {
      // Named on standard error, nothing else.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "panelctl: unknown option '-z'\n");
    } else if (c.args.empty()) {
      EXPECT_EQ(r.out.rfind("Usage: panelctl ver.1.14(Oct 28 2013) OPTION\n for OPTION\n", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("  -f      : no fork for micon watch daemon\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, c.out) << label;
    }
  }
}

TEST_F(Panelctl, WordsAfterDashAAreArgumentsEvenWhenTheyLookLikeOptions) {
  kt::RunResult r = panelctl({"-a", "fan_set_speed", "-p"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(root.read("/proc/kestrun/gpio/fan/control"), "-p");
  EXPECT_FALSE(root.exists("/var/run/panelctl.pid"));
}

TEST_F(Panelctl, ConfigurationAndCommandTrace) {
  root.write("/etc/panelctl.conf", "devname=/dev/ttyS0\ndebug=4\n");
  root.mkdir("/var/log");
  kt::RunResult r = panelctl({"-a", "mcon_get_version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "conf:devname=[/dev/ttyS0]\nconf:debug=4\nidx=2 mcon_get_version\nHM-PQNV/R1Ver1.0\n");
  EXPECT_EQ(root.read("/var/log/panelctllog.txt"), ">> cmd=mcon_get_version\n");
  // -d overrides the file.
  r = panelctl({"-d", "0", "-a", "mcon_get_version"});
  EXPECT_EQ(r.out, "conf:devname=[/dev/ttyS0]\nconf:debug=4\nHM-PQNV/R1Ver1.0\n");
}

TEST_F(Panelctl, WatchDaemonStartsRefusesASecondStartAndStops) {
  const std::string out = root.dir() + "/.daemon.out";
  // The daemon keeps standard output; the first start runs with it in a file.
  kt::RunResult first = root.run({"/bin/sh", "-c", "exec \"$0\" -p >\"$1\" 2>&1", kt::bin("panelctl"), out},
                                 nullptr, env);
  EXPECT_EQ(first.code, 0);
  ASSERT_TRUE(kt::wait_until([&] { return daemon_pid() > 0; }));
  const pid_t pid = daemon_pid();
  EXPECT_EQ(root.read("/var/run/panelctl.pid"), std::to_string(pid));
  ASSERT_EQ(kill(pid, 0), 0);

  kt::RunResult second = panelctl({"-p"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "pid(" + std::to_string(pid) + ") is exist\npanelctl already running\n");

  // A stopped daemon is still alive: the probe must not wake it.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  EXPECT_EQ(panelctl({"-p"}).code, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  usleep(100000);
  EXPECT_TRUE(root.exists("/var/run/panelctl.pid")) << "TERM acted while stopped";
  ASSERT_EQ(kill(pid, SIGCONT), 0);

  ASSERT_TRUE(kt::wait_until([&] { return !root.exists("/var/run/panelctl.pid"); }));
  EXPECT_TRUE(kt::wait_until([&] { return kill(pid, 0) != 0; }));
  EXPECT_NE(log().find("exit.: sig=15"), std::string::npos) << log();
  EXPECT_NE(log().find("watch fail.[](cnt=0)"), std::string::npos) << log();
}

TEST_F(Panelctl, StalePidFileIsReplaced) {
  root.write("/var/run/panelctl.pid", "999999");
  kt::RunResult r = panelctl({"-p", "-f"}, {"KESTRUN_CLOCK_FILE=" + root.path("/.clock")});
  EXPECT_EQ(r.out.rfind("pid(999999) is not exist\n", 0), 0u) << r.out;
  EXPECT_EQ(r.code, 0);
}

TEST_F(Panelctl, WatchDaemonGivesUpAfterFiveFailures) {
  root.write("/.clock", "1000000\n");
  kt::RunResult r = panelctl({"-p", "-f"}, {"KESTRUN_CLOCK_FILE=" + root.path("/.clock")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "go shutdown(micon)\n");
  EXPECT_EQ(std::atoll(root.read("/.clock").c_str()), 1000000 + 150);
  const std::string l = log();
  for (int n = 0; n < 5; ++n)
    EXPECT_NE(l.find("watch fail.[](cnt=" + std::to_string(n) + ")"), std::string::npos) << l;
  EXPECT_EQ(l.find("cnt=5"), std::string::npos) << l;
  EXPECT_FALSE(root.exists("/var/run/panelctl.pid"));

  // Started under the daemon's other name, it watches without -p.
  std::string link = root.dir() + "/panelmon";
  ASSERT_EQ(symlink(kt::bin("panelctl").c_str(), link.c_str()), 0);
  r = root.run({link, "-f"}, nullptr, {"KESTRUN_LOG_FILE=" + log_file, "KESTRUN_CLOCK_FILE=" + root.path("/.clock")});
  EXPECT_EQ(r.out, "go shutdown(micon)\n");
}

}  // namespace
