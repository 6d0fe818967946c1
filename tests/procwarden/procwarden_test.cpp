// procwarden as a program: start-up, refusals, and restarts at the right rounds
// on a virtual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"

namespace {

constexpr long kStart = 50000;

class ProcWarden : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/clock", std::to_string(kStart) + "\n");
    root.write("/usr/sbin/daemon", "#!/bin/sh\n", 0755);
    root.write("/starts", "");
    env = {"KESTRUN_CLOCK_FILE=" + root.path("/clock"), "KESTRUN_LOG_FILE=" + root.path("/log")};
  }
  void TearDown() override { stop(); }

  kt::RunResult procwarden(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("procwarden")};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, env);
  }
  // Starts the watchdog in the foreground in a process group of its own (so the
  // daemons its commands start go with it), output to a file.
  void spawn(const std::vector<std::string>& args) {
    std::vector<std::string> full = root.env();
    full.insert(full.end(), env.begin(), env.end());
    std::vector<std::string> argv{kt::bin("procwarden"), "-f"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = root.path("/out");
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      for (auto& e : full) putenv(e.data());
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  long now() {
    try {
      return std::stol(root.read("/clock"));
    } catch (...) {
      return 0;
    }
  }
  void run_until(long clock) {
    for (int i = 0; i < 3000 && now() < clock; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(now(), clock) << "the watchdog's clock did not move";
  }
  // The clock values at which each daemon was started, from the start log.
  std::map<std::string, std::vector<long>> starts() {
    std::map<std::string, std::vector<long>> out;
    std::istringstream in(root.read("/starts"));
    std::string name;
    long t;
    while (in >> name >> t) out[name].push_back(t - kStart);
    return out;
  }
  std::string start_command(const std::string& name) {
    return "echo " + name + " $(cat " + root.path("/clock") + ") >> " + root.path("/starts");
  }
  pid_t dead_pid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }

  kt::SimRoot root;
  std::vector<std::string> env;
  pid_t pid_ = -1;
};

TEST_F(ProcWarden, StartUpMessagesAndTheEnd) {
  const std::string list = root.path("/nowhere.list");
  kt::RunResult r = procwarden({"-f", "-a", list});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "procwarden Ver.1.01\nwatch list file : " + list + "\nfile " + list + " open fail.\n");
  EXPECT_NE(root.read("/log").find("<5> procwarden["), std::string::npos);
  EXPECT_NE(root.read("/log").find("procwarden ver.1.01"), std::string::npos);
  EXPECT_FALSE(root.exists("/var/run/procwarden.pid"));  // removed at the end

  // Without /var/run: said, and no pid file.
  root.remove("/var/run");
  EXPECT_EQ(procwarden({"-f"}).code, 0);
  EXPECT_NE(root.read("/log").find("folder(/var/run) does not exist."), std::string::npos);

  // A live watchdog named in the pid file: refused before the options are read.
  root.write("/var/run/procwarden.pid", std::to_string(getpid()) + "\n");
  kt::RunResult twice = procwarden({"-f", "-a", list});
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.out, "procwarden Ver.1.01\npid exist\n");
  // A stale one is not.
  root.write("/var/run/procwarden.pid", std::to_string(dead_pid()) + "\n");
  EXPECT_EQ(procwarden({"-f", "-a", list}).code, 0);
}

TEST_F(ProcWarden, AListOthersMayWriteIsNotRun) {
  root.write("/var/run/procwarden.list",
             "/var/run/d.pid /usr/sbin/daemon 10 " + start_command("D") + "\n", 0666);
  chmod(root.path("/var/run/procwarden.list").c_str(), 0666);
  kt::RunResult r = procwarden({"-f"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("is not safe: not owned by root or writable by others."), std::string::npos) << r.out;
  EXPECT_EQ(root.read("/starts"), "");
  if (geteuid() == 0) {
    chmod(root.path("/var/run/procwarden.list").c_str(), 0644);
    ASSERT_EQ(chown(root.path("/var/run/procwarden.list").c_str(), 4242, 4242), 0);
    EXPECT_NE(procwarden({"-f"}).out.find("is not safe"), std::string::npos);
    EXPECT_EQ(root.read("/starts"), "");
  }
}

TEST_F(ProcWarden, DeadDaemonsAreStartedAtTheirRounds) {
  // A live daemon (this test) checked every round, dead ones at 30 and 20, one
  // whose program is missing, and a comment that uses no counter.
  root.write("/var/run/live.pid", std::to_string(getpid()) + "\n");
  root.write("/var/run/a.pid", std::to_string(dead_pid()) + "\n");
  root.write("/var/run/procwarden.list",
             "# watched daemons\n"
             "/var/run/live.pid /usr/sbin/daemon 10 " + start_command("LIVE") + "\n"
             "/var/run/a.pid /usr/sbin/daemon 30 " + start_command("A") + "\n"
             "# between two lines\n"
             "/var/run/b.pid /usr/sbin/daemon 20 " + start_command("B") + "\n"
             "/var/run/c.pid /usr/sbin/missing 10 " + start_command("C") + "\n"
             "\n");
  spawn({"-d"});
  run_until(kStart + 100);
  stop();
  auto got = starts();
  auto first = [](std::vector<long> v, size_t n) {
    v.resize(std::min(v.size(), n));
    return v;
  };
  EXPECT_EQ(first(got["A"], 3), (std::vector<long>{20, 50, 80}));
  EXPECT_EQ(first(got["B"], 5), (std::vector<long>{10, 30, 50, 70, 90}));
  EXPECT_TRUE(got["LIVE"].empty());
  EXPECT_TRUE(got["C"].empty());
  const std::string out = root.read("/out");
  EXPECT_NE(out.find("pid [/var/run/a.pid] does not exist\n"), std::string::npos);
  EXPECT_NE(out.find("interval=[30] elasped time=[20]\n"), std::string::npos) << out;
  EXPECT_NE(root.read("/log").find("pid [/var/run/b.pid] does not exist"), std::string::npos);
}

TEST_F(ProcWarden, AKilledDaemonIsRestartedAtItsNextCheck) {
  pid_t daemon = fork();
  if (daemon == 0) {
    execlp("sleep", "sleep", "1000", nullptr);
    _exit(127);
  }
  root.write("/var/run/d.pid", std::to_string(daemon) + "\n");
  // The start command starts the daemon again and writes its pid file.
  root.write("/var/run/procwarden.list",
             "/var/run/d.pid /usr/sbin/daemon 30 " + start_command("D") + "; sleep 1000 & echo $! > " +
                 root.path("/var/run/d.pid") + "\n");
  spawn({});
  run_until(kStart + 40);
  kill(daemon, SIGKILL);
  waitpid(daemon, nullptr, 0);
  const long killed_at = now() - kStart;
  run_until(kStart + killed_at + 100);
  stop();
  auto got = starts()["D"];
  ASSERT_EQ(got.size(), 1u) << "started once, and alive after";
  // On a check round (every third: 20, 50, 80, ...), the first one after the kill.
  EXPECT_EQ(got[0] % 30, 20);
  EXPECT_GE(got[0], killed_at - 10);
  EXPECT_LE(got[0], killed_at + 30);
}

TEST_F(ProcWarden, AStartCommandThatHangsDoesNotStopTheOthers) {
  root.write("/var/run/procwarden.list",
             "/var/run/h.pid /usr/sbin/daemon 10 " + start_command("H") + "; sleep 1000\n"
             "/var/run/e.pid /usr/sbin/daemon 10 " + start_command("E") + "\n");
  spawn({});
  run_until(kStart + 50);
  stop();
  auto got = starts();
  // The hanging start was made once and not again while it runs; the other daemon got every round.
  EXPECT_EQ(got["H"], (std::vector<long>{0}));
  EXPECT_GE(got["E"].size(), 5u);
  EXPECT_EQ(got["E"].front(), 0);
}

}  // namespace
