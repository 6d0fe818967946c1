// The watchdog's list lines, round cadence, list safety and alive test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "procwarden.h"

namespace {

TEST(WatchList, Lines) {
  struct Case {
    const char* line;
    bool valid;
    const char* pidfile;
    const char* program;
    int interval;
    const char* command;
  } cases[] = {
      {"/var/run/a.pid /usr/sbin/a 30 /etc/init.d/a start", true, "/var/run/a.pid", "/usr/sbin/a", 30,
       "/etc/init.d/a start"},
      {"  /var/run/a.pid\t/usr/sbin/a   20 \t (cd / && a -d) >/dev/null", true, "/var/run/a.pid", "/usr/sbin/a", 20,
       "(cd / && a -d) >/dev/null"},
      {"/var/run/a.pid /usr/sbin/a 30", true, "/var/run/a.pid", "/usr/sbin/a", 30, ""},  // empty command
      {"/var/run/a.pid /usr/sbin/a x cmd", true, "/var/run/a.pid", "/usr/sbin/a", 0, "cmd"},
      {"/p /q 123456789 cmd", true, "/p", "/q", 1234567, "cmd"},  // seven digits at most
      {"/p /q -10 cmd", true, "/p", "/q", -10, "cmd"},
      {"# /var/run/a.pid /usr/sbin/a 30 a", false, "", "", 0, ""},
      {"ab", false, "", "", 0, ""},
      {"", false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    auto e = procwarden::parse_watch_line(c.line);
    ASSERT_EQ(e.has_value(), c.valid) << c.line;
    if (!e) continue;
    EXPECT_EQ(e->pidfile, c.pidfile) << c.line;
    EXPECT_EQ(e->program, c.program) << c.line;
    EXPECT_EQ(e->interval, c.interval) << c.line;
    EXPECT_EQ(e->command, c.command) << c.line;
  }
}

TEST(WatchList, RoundsOnWhichADaemonIsChecked) {
  struct Case {
    int interval;
    std::vector<int> rounds;  // of the first nine
  } cases[] = {
      {30, {3, 6, 9}},
      {20, {2, 4, 6, 8}},
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {-5, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {5, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {15, {2, 4, 6, 8}},
      {60, {6}},
  };
  for (const Case& c : cases) {
    int counter = 0;
    std::vector<int> due;
    for (int round = 1; round <= 9; ++round)
      if (procwarden::check_due(c.interval, counter)) due.push_back(round);
    EXPECT_EQ(due, c.rounds) << "interval " << c.interval;
  }
}

TEST(WatchList, OnlyAListOfRootThatNoOneElseMayWriteIsRun) {
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool safe;
  } cases[] = {
      {S_IFREG | 0644, 0, 0, true},
      {S_IFREG | 0600, 0, 0, true},
      {S_IFREG | 0664, 0, 0, true},     // group root
      {S_IFREG | 0664, 0, 100, false},  // a group of users
      {S_IFREG | 0646, 0, 0, false},
      {S_IFREG | 0666, 0, 0, false},
      {S_IFREG | 0644, 4242, 0, false},
      {S_IFDIR | 0755, 0, 0, false},
      {S_IFIFO | 0644, 0, 0, false},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    if (c.uid != 0 && c.uid == geteuid()) continue;  // a list of whoever runs the watchdog is fine
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    EXPECT_EQ(procwarden::list_is_safe(st), c.safe) << std::oct << c.mode << " uid " << c.uid << " gid " << c.gid;
  }
}

TEST(WatchList, AliveTestReadsThePidFile) {
  kt::SimRoot root;
  auto use = root.use();
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);  // gone: no such process any more
  struct Case {
    const char* content;
    bool alive;
  } cases[] = {
      {"", false},
      {"0\n", false},
      {"-1\n", false},
      {"junk\n", false},
  };
  for (const Case& c : cases) {
    root.write("/var/run/d.pid", c.content);
    EXPECT_EQ(procwarden::alive("/var/run/d.pid"), c.alive) << c.content;
  }
  root.write("/var/run/d.pid", std::to_string(getpid()) + "\n");
  EXPECT_TRUE(procwarden::alive("/var/run/d.pid"));
  root.write("/var/run/d.pid", std::to_string(child));
  EXPECT_FALSE(procwarden::alive("/var/run/d.pid"));
  EXPECT_FALSE(procwarden::alive("/var/run/missing.pid"));
}

}  // namespace
