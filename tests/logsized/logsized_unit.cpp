// The log size watcher's lists, scan and rotation, in-process against a
// simulated root (real cp and gzip, a fake killall).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/log.h"
#include "logsized.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(LogSizedConfig, TokensOfARotationLine) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"/var/log/messages /var/log/secure {", {"/var/log/messages", "/var/log/secure"}},
      {"  /var/log/a\t /var/log/b  ", {"/var/log/a", "/var/log/b"}},
      {"/var/log/a /tmp/b", {"/var/log/a"}},
      {"\t/usr/bin/killall -HUP syslogd 2> /var/log/x", {"/usr/bin/killall", "-HUP", "syslogd", "2>", "/var/log/x"}},
      {"    postrotate", {}},
      {"/var/logfile", {"/var/logfile"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(logsized::watched_tokens(c.line), c.tokens) << c.line;
}

std::vector<std::string>* g_lines = nullptr;
void collect(int, const char* line, void*) { g_lines->push_back(line); }

class LogSized : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines = &lines;
    kestrun::log_set_sink(collect, nullptr);
    old_path = std::getenv("PATH");
    setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
    root.fake("killall");
    root.write("/etc/logrotate.d/syslog",
               "/var/log/messages /var/log/secure {\n"
               "    rotate 4\n"
               "    postrotate\n"
               "\t/usr/bin/killall -HUP syslogd\n"
               "    endscript\n"
               "}\n");
    root.write("/etc/logrotate.d/wtmp", "/var/log/wtmp {\n    monthly\n}\n");
    debug = 0;
  }
  void TearDown() override {
    kestrun::log_set_sink(nullptr, nullptr);
    setenv("PATH", old_path.c_str(), 1);
    g_lines = nullptr;
    debug = 0;
  }
  // A log of the given size: some text, then a hole.
  void log_file(const std::string& path, uint64_t size, const std::string& text = "line\n") {
    root.write(path, text);
    ASSERT_EQ(truncate(root.path(path).c_str(), static_cast<off_t>(size)), 0);
  }
  void scan() { logsized::CheckSizeUnwatchedLog(lists, "/var/log"); }
  bool logged(const std::string& text) const {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
  size_t hups() { return root.fake("killall").calls().size(); }
  bool gzip_ok(const std::string& path) { return kt::run({"gzip", "-t", root.path(path)}).code == 0; }
  std::string gunzip(const std::string& path) { return kt::run({"gzip", "-dc", root.path(path)}).out; }

  kt::SimRoot root;
  kt::SimRoot::Use use = root.use();
  std::string old_path;
  std::vector<std::string> lines;
  logsized::Lists lists;
};

TEST_F(LogSized, WatchedListFromTheRotationFiles) {
  debug = 3;
  ASSERT_TRUE(logsized::LogSizedSub_SetupLogWatched(lists));
  // Both logs of the first line, and every token of the script line up to its last /var/log.
  std::vector<std::string> watched(lists.watched.begin(), lists.watched.end());
  std::sort(watched.begin(), watched.end());
  EXPECT_EQ(watched, (std::vector<std::string>{"/var/log/messages", "/var/log/secure", "/var/log/wtmp"}));
  EXPECT_TRUE(logged("003 : /var/log/secure is added to watched list\n"));
  EXPECT_TRUE(logged("003 : watched log 001 : " + lists.watched.front() + "\n"));

  logsized::Lists none;
  root.remove("/etc/logrotate.d");
  EXPECT_FALSE(logsized::LogSizedSub_SetupLogWatched(none));
  EXPECT_TRUE(logged("000 : Can't open dir(/etc/logrotate.d) : No such file or directory\n"));
}

TEST_F(LogSized, RunawayWatchedLogsAndCompressedGenerationsAreDeleted) {
  ASSERT_TRUE(logsized::LogSizedSub_SetupLogWatched(lists));
  logsized::LogSizedSub_SetupFilter(lists);
  log_file("/var/log/messages", 25 * kMiB);
  log_file("/var/log/secure", 20 * kMiB - 1);
  log_file("/var/log/other.3.gz", 25 * kMiB);
  log_file("/var/log/small.1.gz", 1 * kMiB);
  debug = 1;
  scan();
  EXPECT_FALSE(root.exists("/var/log/messages"));
  EXPECT_FALSE(root.exists("/var/log/other.3.gz"));
  EXPECT_TRUE(root.exists("/var/log/secure"));
  EXPECT_TRUE(root.exists("/var/log/small.1.gz"));
  EXPECT_TRUE(logged("Warning! Log file[/var/log/messages] was removed for big size[26214400].\n"));
  EXPECT_TRUE(logged("001 : /var/log/messages : Log size [26214400] ... Removed\n"));
  ASSERT_EQ(hups(), 2u);
  EXPECT_EQ(root.fake("killall").calls()[0].args, (std::vector<std::string>{"-HUP", "syslogd"}));
  // Neither kind joins the unwatched list.
  EXPECT_TRUE(lists.unwatched.empty());
}

TEST_F(LogSized, UnwatchedLogsRotateByTheirGrowth) {
  logsized::LogSizedSub_SetupFilter(lists);
  log_file("/var/log/steady.log", 3 * kMiB);
  log_file("/var/log/growing.log", 1 * kMiB);
  log_file("/var/log/huge.log", 11 * kMiB);
  log_file("/var/log/sub/deep.log", 1 * kMiB);
  debug = 2;
  scan();
  EXPECT_TRUE(logged("002 : /var/log/steady.log is added to unwatched log list. present size is 3145728\n"));
  EXPECT_EQ(lists.unwatched.size(), 4u);
  EXPECT_EQ(hups(), 0u);

  // Seen first at 3 MiB and not grown: left alone; grown past 2 MiB: rotated.
  log_file("/var/log/growing.log", 2 * kMiB + 1);
  log_file("/var/log/sub/deep.log", 3 * kMiB);
  debug = 1;
  scan();
  EXPECT_EQ(root.read("/var/log/steady.log").size(), 3 * kMiB);
  EXPECT_EQ(root.read("/var/log/growing.log"), "");
  EXPECT_TRUE(gzip_ok("/var/log/growing.log.1.gz"));
  EXPECT_EQ(gunzip("/var/log/growing.log.1.gz").size(), 2 * kMiB + 1);
  EXPECT_EQ(gunzip("/var/log/growing.log.1.gz").substr(0, 5), "line\n");
  EXPECT_FALSE(root.exists("/var/log/growing.log.1"));
  EXPECT_TRUE(gzip_ok("/var/log/sub/deep.log.1.gz"));
  // Not grown but past 10 MiB: rotated, without the rotated flag.
  EXPECT_TRUE(gzip_ok("/var/log/huge.log.1.gz"));
  EXPECT_TRUE(logged("000 : log file (/var/log/growing.log) is newly rotated\n"));
  EXPECT_TRUE(logged("001 : Rotating /var/log/huge.log\n"));
  EXPECT_FALSE(logged("000 : log file (/var/log/huge.log) is newly rotated\n"));
  EXPECT_EQ(hups(), 2u);  // once for /var/log, once for its subfolder

  // One line each, numbered from 1; the order within one scan is the folder's.
  const std::string dump = logsized::dump_text(lists);
  for (const char* line : {"/var/log/sub/deep.log\t 1048576\t3145728\t1\t1\n",
                           "/var/log/huge.log\t 11534336\t11534336\t0\t0\n",
                           "/var/log/growing.log\t 1048576\t2097153\t1\t1\n",
                           "/var/log/steady.log\t 3145728\t3145728\t0\t0\n"})
    EXPECT_NE(dump.find(std::string(" : ") + line), std::string::npos) << line << dump;
  EXPECT_EQ(dump.rfind("001 : ", 0), 0u);
  EXPECT_NE(dump.find("\n004 : "), std::string::npos);
  // Newest first.
  log_file("/var/log/late.log", 10);
  scan();
  EXPECT_EQ(logsized::dump_text(lists).rfind("001 : /var/log/late.log\t 10\t10\t0\t0\n002 : ", 0), 0u);
  ASSERT_TRUE(logsized::write_dump(lists));
  EXPECT_EQ(root.read("/tmp/unwatched_log.list"), logsized::dump_text(lists));

  // Once rotated, a log keeps the 2 MiB threshold, even below its first size.
  log_file("/var/log/growing.log", 2 * kMiB);
  scan();
  EXPECT_TRUE(gzip_ok("/var/log/growing.log.2.gz"));
  EXPECT_EQ(lists.unwatched.size(), 5u);
}

TEST_F(LogSized, RotationKeepsFiveGenerations) {
  for (int n = 1; n <= 5; ++n) {
    root.write("/var/log/app.log." + std::to_string(n), "generation " + std::to_string(n) + "\n");
    ASSERT_EQ(kt::run({"gzip", root.path("/var/log/app.log." + std::to_string(n))}).code, 0);
  }
  root.write("/var/log/app.log", "newest\n");
  debug = 1;
  ASSERT_TRUE(logsized::rotate_log("/var/log/app.log"));
  EXPECT_EQ(gunzip("/var/log/app.log.1.gz"), "newest\n");
  for (int n = 2; n <= 5; ++n) {
    EXPECT_TRUE(gzip_ok("/var/log/app.log." + std::to_string(n) + ".gz"));
    EXPECT_EQ(gunzip("/var/log/app.log." + std::to_string(n) + ".gz"), "generation " + std::to_string(n - 1) + "\n");
  }
  EXPECT_FALSE(root.exists("/var/log/app.log.6.gz"));
  EXPECT_EQ(root.read("/var/log/app.log"), "");
  EXPECT_TRUE(logged("001 : Success to rotate (/var/log/app.log.4.gz to /var/log/app.log.5.gz)\n"));
  EXPECT_TRUE(logged("001 : Success to rotate (/var/log/app.log to /var/log/app.log.1)\n"));

  // A log that cannot be copied stays as it was.
  EXPECT_FALSE(logsized::rotate_log("/var/log/gone.log"));
  EXPECT_TRUE(logged("000 : Failed to rotate (/var/log/gone.log to /var/log/gone.log.1)\n"));
}

TEST_F(LogSized, AFailedCopyLeavesNoPartialCopy) {
  // A copy that breaks off half-way (a full disk, say): what it wrote goes, the
  // log stays whole, and the next scan finds no half copy to take for a log.
  root.fake("cp").action("head -c 3 \"$2\" >\"$3\"\n").status(1);
  logsized::LogSizedSub_SetupFilter(lists);
  log_file("/var/log/app.log", kMiB);
  scan();
  log_file("/var/log/app.log", 3 * kMiB);
  scan();
  EXPECT_EQ(root.fake("cp").calls().size(), 1u);
  EXPECT_TRUE(logged("000 : Rotate failed /var/log/app.log\n"));
  EXPECT_FALSE(root.exists("/var/log/app.log.1"));
  EXPECT_EQ(std::filesystem::file_size(root.path("/var/log/app.log")), 3 * kMiB);
  scan();
  EXPECT_EQ(lists.unwatched.size(), 1u) << "only the log itself";
}

TEST_F(LogSized, OnlyRegularFilesAreLookedAt) {
  logsized::LogSizedSub_SetupFilter(lists);
  log_file("/elsewhere/big", 30 * kMiB);
  ASSERT_EQ(symlink(root.path("/elsewhere/big").c_str(), root.path("/var/log/link.log").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/var/log/linkdir").c_str()), 0);
  ASSERT_EQ(mkfifo(root.path("/var/log/fifo").c_str(), 0600), 0);
  scan();
  scan();
  EXPECT_TRUE(lists.unwatched.empty());
  EXPECT_TRUE(root.exists("/elsewhere/big"));
  EXPECT_FALSE(root.exists("/elsewhere/big.1.gz"));
}

TEST_F(LogSized, MessageLevels) {
  debug = 0;
  logsized::say(logsized::kError, "error %d\n", 1);
  logsized::say(logsized::kProgress, "progress\n");
  debug = 11;
  logsized::say(logsized::kFound, "found\n");
  logsized::say(logsized::kRoutine, "routine\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"000 : error 1\n", "011 : found\n"}));
}

}  // namespace
