// The program's two personalities and the daemon's command line and start-up,
// run against a simulated root (no network needed: the interfaces named here
// do not exist).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "harness.h"

namespace {

struct Daemon : ::testing::Test {
  kt::SimRoot root;
  std::string log_file = root.path("/var/log/test-syslog");
  kt::RunResult run(std::vector<std::string> args, const std::string& name = "lanagent_server") {
    args.insert(args.begin(), kt::bin(name));
    return root.run(args, nullptr, {"KESTRUN_LOG_FILE=" + log_file});
  }
  std::string log() { return root.exists("/var/log/test-syslog") ? root.read("/var/log/test-syslog") : ""; }
};

TEST_F(Daemon, VersionUsageAndMissingInterface) {
  auto v = run({"-v"});
  EXPECT_EQ(v.code, 0);
  // "lanagent_server version 2.48(BUILD:Oct 28 2013 16:04:51)"
  char month[4] = {}, tail[8] = {};
  int day = 0, year = 0, h = 0, m = 0, sec = 0;
  EXPECT_EQ(std::sscanf(v.out.c_str(), "lanagent_server version 2.48(BUILD:%3s %d %4d %2d:%2d:%2d%7s", month, &day, &year,
                        &h, &m, &sec, tail),
            7)
      << v.out;
  EXPECT_EQ(std::string(tail), ")") << v.out;
  EXPECT_EQ(v.out.back(), '\n');
  EXPECT_EQ(v.out.substr(v.out.find(':') + 4, 1), " ") << "month name, then the day";

  auto bad = run({"-x"});
  EXPECT_EQ(bad.code, 255);
  EXPECT_EQ(bad.out,
            "Usage: \n -i <device name> \n -d : running at debug mode \n -f : running by foreground \n"
            " -v : show verstion and this usage\n");

  auto none = run({"-f"});
  EXPECT_EQ(none.code, 255);
  EXPECT_NE(log().find("<0> lanagent_server[" ), std::string::npos);
  EXPECT_NE(log().find("]: -i <iface> must be set.\n"), std::string::npos) << log();
  EXPECT_NE(log().find("startup daemon"), std::string::npos);
}

TEST_F(Daemon, InterfaceNamesTheKernelWouldRefuseAreRefused) {
  for (const char* name : {"../../etc/x", "abcdefghijklmnop", "eth 0"}) {
    auto r = run({"-i", name});
    EXPECT_EQ(r.code, 255) << name;
    EXPECT_NE(r.out.find(std::string("iface [") + name + "] test fail."), std::string::npos) << r.out;
  }
  EXPECT_FALSE(root.exists("/etc/x.pid"));
}

TEST_F(Daemon, DebugOutputOnlyWithTheConfigurationFile) {
  // Foreground on a missing interface: the loop cannot start and the program ends.
  auto off = run({"-f", "-d", "-i", "nosuch0"});
  EXPECT_EQ(off.code, 0);
  EXPECT_NE(off.out.find("no fork"), std::string::npos);
  EXPECT_NE(off.out.find("iface [nosuch0] test fail."), std::string::npos);
  EXPECT_EQ(off.out.find("start at debug mode"), std::string::npos) << off.out;

  root.write("/etc/kestrun.conf", "");
  const std::string dbg = root.path("/tmp/debug.txt");
  auto on = run({"-d", "-a", dbg, "-f", "-i", "nosuch0"});
  EXPECT_EQ(on.code, 0);
  // In the foreground debug output goes to standard output even with -a.
  EXPECT_NE(on.out.find("start at debug mode"), std::string::npos) << on.out;
  EXPECT_NE(on.out.find("listen device name = nosuch0\n"), std::string::npos);
  EXPECT_EQ(kt::read_text(dbg), "");
  EXPECT_NE(log().find("can not open such device: nosuch0 "), std::string::npos);
}

TEST_F(Daemon, PidFileRules) {
  const char* pidfile = "/var/run/lanagent_server-nosuch0.pid";
  // A live process named in the pid file blocks the start (exit 0).
  root.write(pidfile, std::to_string(getpid()));
  auto blocked = run({"-i", "nosuch0"});
  EXPECT_EQ(blocked.code, 0);
  EXPECT_NE(log().find("already runnging server on nosuch0\n"), std::string::npos) << log();
  EXPECT_EQ(root.read(pidfile), std::to_string(getpid()));

  // A stale one does not: the daemon starts, its child fails on the missing
  // interface and removes the file the parent wrote before it.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  root.write(pidfile, std::to_string(dead));
  auto started = run({"-i", "nosuch0"});
  EXPECT_EQ(started.code, 0);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !root.exists(pidfile);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "pid file left behind";
  EXPECT_EQ(log().find("already runnging"), log().rfind("already runnging"));
}

TEST_F(Daemon, StartNameChoosesThePersonality) {
  auto client = run({}, "lanagent_client");
  EXPECT_EQ(client.code, 255);
  EXPECT_EQ(client.out.rfind("-i <iface> must be set.\nUsage: \n", 0), 0u) << client.out;
  EXPECT_NE(client.out.find(" Example: lanagent_client -c get_lvm_info_detail -i eth0 -C 110\n"), std::string::npos);

  auto unknown = run({"-i", "eth0", "-c", "nosuch"}, "lanagent_client");
  EXPECT_EQ(unknown.code, 0);
  EXPECT_EQ(unknown.out, "");
  auto ping = run({"-i", "eth0", "-c", "ping"}, "lanagent_client");
  EXPECT_EQ(ping.code, 0);

  // Any name holding "lanagent_client" is the client; any other the daemon.
  const std::string other = root.path("/tmp/my_lanagent_client_v2");
  const std::string server = root.path("/tmp/agent");
  ASSERT_EQ(symlink(kt::bin("lanagent").c_str(), other.c_str()), 0);
  ASSERT_EQ(symlink(kt::bin("lanagent").c_str(), server.c_str()), 0);
  EXPECT_EQ(root.run({other, "-h"}).code, 255);
  EXPECT_NE(root.run({other, "-h"}).out.find(" -c <command> \n"), std::string::npos);
  EXPECT_EQ(root.run({server, "-v"}).out.rfind("lanagent_server version", 0), 0u);
}

}  // namespace
