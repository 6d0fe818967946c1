// logsized as a program: one shot, foreground, and the detached daemon with its
// pid file and signals, on a virtual clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"

namespace {

class LogSizedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/clock", "100000\n");
    root.write("/etc/logrotate.d/syslog", "/var/log/messages {\n}\n");
    root.write("/var/log/messages", "m\n");
    root.write("/var/log/app.log", "a\n");
    root.mkdir("/var/tun");
    root.fake("killall");
    env = {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "KESTRUN_LOG_FILE=" + root.path("/log")};
  }
  kt::RunResult logsized(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("logsized")};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, env);
  }
  // Waits up to five seconds for a condition.
  template <typename F>
  bool eventually(F cond) {
    for (int i = 0; i < 500; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string log() { return root.exists("/log") ? root.read("/log") : ""; }
  kt::SimRoot root;
  std::vector<std::string> env;
};

TEST_F(LogSizedProgram, OneShotWritesTheDumpAndExits) {
  kt::RunResult r = logsized({"-o"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(root.read("/tmp/unwatched_log.list"), "001 : /var/log/app.log\t 2\t2\t0\t0\n");
  EXPECT_FALSE(root.exists("/var/tun/logsized.pid"));
  // Without a rotation configuration the scan still runs; every log is then unwatched.
  root.remove("/etc/logrotate.d");
  kt::RunResult bare = logsized({"-o", "-n"});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(bare.out, "000 : Can't open dir(/etc/logrotate.d) : No such file or directory\n");
  const std::string dump = root.read("/tmp/unwatched_log.list");
  EXPECT_NE(dump.find("/var/log/messages\t 2\t2\t0\t0\n"), std::string::npos) << dump;
  // A dump link planted in /tmp is replaced, not followed.
  root.write("/victim", "keep\n");
  root.remove("/tmp/unwatched_log.list");
  ASSERT_EQ(symlink(root.path("/victim").c_str(), root.path("/tmp/unwatched_log.list").c_str()), 0);
  EXPECT_EQ(logsized({"-o"}).code, 0);
  EXPECT_EQ(root.read("/victim"), "keep\n");
}

TEST_F(LogSizedProgram, ABadCommandLineStartsNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-x"}, {"-d"}, {"-o", "-q"}}) {
    kt::RunResult r = logsized(args);
    EXPECT_NE(r.code, 0) << args.back();
    // One line that names what was refused.
    EXPECT_EQ(r.err.rfind("logsized: ", 0), 0u) << args.back() << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args.back() << r.err;
    EXPECT_FALSE(root.exists("/var/tun/logsized.pid")) << args.back();
    EXPECT_FALSE(root.exists("/tmp/unwatched_log.list")) << args.back();
  }
}

TEST_F(LogSizedProgram, ForegroundPrintsItsMessagesAndScansEveryMinute) {
  kt::RunResult r = root.run({"timeout", "-s", "TERM", "1", kt::bin("logsized"), "-n", "-d", "1"}, nullptr, env);
  EXPECT_EQ(r.code, 124);  // ended by the timeout: no signal handling in the foreground
  EXPECT_EQ(r.out.rfind("logsized-3.00 started\n001 : Doing daemon process\n001 : Doing daemon process\n", 0), 0u)
      << r.out;
  EXPECT_NE(log().find("<6> logsized["), std::string::npos);
  // The pid file, without a line end.
  EXPECT_TRUE(root.exists("/var/tun/logsized.pid"));
  EXPECT_EQ(root.read("/var/tun/logsized.pid").find('\n'), std::string::npos);
  // Virtual time went on a minute per scan.
  EXPECT_GE(std::stoll(root.read("/clock")), 100120);

  root.remove("/etc/logrotate.d");
  kt::RunResult broken = logsized({"-n"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.out, "logsized-3.00 started\n000 : Can't open dir(/etc/logrotate.d) : No such file or directory\n");
}

TEST_F(LogSizedProgram, DaemonRefusesASecondStartAndStopsCleanly) {
  struct Stop {
    int sig;
    const char* lines;
  } stops[] = {
      {SIGTERM, "<6> logsized[%]: exit.: sig=15"},
      {SIGSEGV, "<0> logsized[%]: Illigal exit.: sig=11"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.sig);
    root.remove("/log");
    ASSERT_EQ(logsized({}).code, 0);
    ASSERT_TRUE(eventually([&] { return root.exists("/var/tun/logsized.pid") && root.exists("/tmp/unwatched_log.list"); }));
    const pid_t pid = static_cast<pid_t>(std::stol(root.read("/var/tun/logsized.pid")));
    ASSERT_GT(pid, 1);
    EXPECT_NE(pid, getpid());

    kt::RunResult second = logsized({});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.out, "pid(" + std::to_string(pid) + ") is exist\npanelmon already running\n");

    ASSERT_EQ(kill(pid, s.sig), 0);
    EXPECT_TRUE(eventually([&] { return !root.exists("/var/tun/logsized.pid"); }));
    std::string want = s.lines;
    want.replace(want.find('%'), 1, std::to_string(pid));
    EXPECT_TRUE(eventually([&] { return log().find(want) != std::string::npos; })) << log();
    EXPECT_NE(log().find("exit.: sig=" + std::to_string(s.sig)), std::string::npos);
  }
}

}  // namespace
