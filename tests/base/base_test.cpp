// The shared base: byte-order codec, sandbox paths, tool runner, pid files,
// signal pipe, file replacement and the clock seam.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "harness.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/pidfile.h"
#include "kestrun/base/run.h"
#include "kestrun/base/signals.h"

namespace {

TEST(Bytes, StoresAndLoadsBothOrders) {
  uint8_t b[8];
  kestrun::store_le32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(kestrun::load_le32(b), 0x11223344u);
  kestrun::store_be32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(kestrun::load_be32(b), 0x11223344u);
  kestrun::store_le16(b, 0xbeef);
  EXPECT_EQ(kestrun::load_le16(b), 0xbeef);
  kestrun::store_be16(b, 0xbeef);
  EXPECT_EQ(b[0], 0xbe);
  kestrun::store_le64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(kestrun::load_le64(b), 0x0102030405060708ull);
  kestrun::store_be64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(kestrun::load_be64(b), 0x0102030405060708ull);
  // High bytes survive on a target where char is unsigned and long is 32 bits.
  kestrun::store_le32(b, 0xfffffffeu);
  EXPECT_EQ(kestrun::load_le32(b), 0xfffffffeu);
}

TEST(Bytes, ReaderStopsAtTheEndOfTheData) {
  const uint8_t data[6] = {1, 0, 2, 0, 0, 0};
  kestrun::ByteReader r(data, sizeof data);
  EXPECT_EQ(r.le16(), 1);
  EXPECT_EQ(r.le32(), 2u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.le16(), 0);  // nothing left
  EXPECT_FALSE(r.ok());
  kestrun::ByteReader big(data, sizeof data);
  EXPECT_FALSE(big.skip(SIZE_MAX));  // a huge length from a request cannot wrap around
  EXPECT_FALSE(big.ok());
}

TEST(Bytes, WriterPadsTextAndRefusesOverflow) {
  uint8_t buf[8];
  kestrun::ByteWriter w(buf, sizeof buf);
  w.text("abcdefghij", 6);  // cut to 5 and terminated
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "abcde");
  EXPECT_EQ(buf[5], 0);
  w.le32(1);  // 6 + 4 > 8
  EXPECT_FALSE(w.ok());
}

TEST(Paths, PrefixesFixedPathsWithTheRoot) {
  kt::SimRoot root;
  auto use = root.use();
  EXPECT_EQ(kestrun::sys_path("/etc/tavik/info"), root.dir() + "/etc/tavik/info");
  EXPECT_EQ(kestrun::sys_path("relative/file"), "relative/file");
  setenv("KESTRUN_ROOT", (root.dir() + "//").c_str(), 1);
  EXPECT_EQ(kestrun::sys_path("/dev/mtd0"), root.dir() + "/dev/mtd0");
}

TEST(Paths, UnsetRootLeavesPathsAlone) {
  const char* old = std::getenv("KESTRUN_ROOT");
  std::string saved = old ? old : "";
  unsetenv("KESTRUN_ROOT");
  EXPECT_EQ(kestrun::sys_path("/etc/tavik/info"), "/etc/tavik/info");
  setenv("KESTRUN_ROOT", "/", 1);
  EXPECT_EQ(kestrun::sys_path("/etc/tavik/info"), "/etc/tavik/info");
  if (old) setenv("KESTRUN_ROOT", saved.c_str(), 1);
  else unsetenv("KESTRUN_ROOT");
}

TEST(Runner, ValuesTravelAsSingleArguments) {
  kt::SimRoot root;
  auto use = root.use();
  kt::FakeTool& tool = root.fake("/usr/local/sbin/nvram");
  tool.output("done\n").status(3).keep_input();
  std::string in = "secret input\n", out;
  kestrun::RunSpec spec;
  spec.argv = {"/usr/local/sbin/nvram", "a b", "$(touch /tmp/x)", "semi;colon", ""};
  spec.input = &in;
  spec.output = &out;
  int status = kestrun::run_tool(spec);
  EXPECT_EQ(kestrun::exit_code(status), 3);
  EXPECT_EQ(out, "done\n");
  auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"a b", "$(touch /tmp/x)", "semi;colon", ""}));
  EXPECT_EQ(calls[0].input, in);
}

TEST(Runner, MissingToolExits127AndBareNamesUsePath) {
  kt::SimRoot root;
  auto use = root.use();
  kestrun::RunSpec missing;
  missing.argv = {"/usr/local/bin/not-there"};
  EXPECT_EQ(kestrun::exit_code(kestrun::run_tool(missing)), 127);

  kt::FakeTool& tool = root.fake("hostname");
  tool.output("fake-host\n");
  std::string out;
  kestrun::RunSpec bare;
  bare.argv = {"hostname"};
  bare.output = &out;
  bare.env = {"PATH=" + root.fakebin()};
  EXPECT_EQ(kestrun::exit_code(kestrun::run_tool(bare)), 0);
  EXPECT_EQ(out, "fake-host\n");
}

TEST(Runner, ShellTextIsTheSystemShellAndLargeOutputDoesNotBlock) {
  std::string out, err;
  kestrun::RunSpec spec = kestrun::shell_command("head -c 300000 /dev/zero | tr '\\0' a; echo oops >&2; exit 4");
  spec.output = &out;
  spec.errors = &err;
  std::string in(200000, 'x');  // never read by the command
  spec.input = &in;
  EXPECT_EQ(kestrun::exit_code(kestrun::run_tool(spec)), 4);
  EXPECT_EQ(out.size(), 300000u);
  EXPECT_EQ(err, "oops\n");
}

TEST(PidFile, OnlyALiveOwnerCounts) {
  kt::SimRoot root;
  const std::string pf = root.path("/var/run/test.pid");
  EXPECT_EQ(kestrun::pidfile_owner(pf), 0);
  ASSERT_TRUE(kestrun::pidfile_write(pf, getpid()));
  EXPECT_EQ(kt::read_text(pf), std::to_string(getpid()) + "\n");
  EXPECT_EQ(kestrun::pidfile_owner(pf), getpid());

  // A process that has ended: the file is stale.
  pid_t child = fork();
  if (child == 0) _exit(0);
  kestrun::wait_child(child);
  ASSERT_TRUE(kestrun::pidfile_write(pf, child));
  EXPECT_EQ(kestrun::pidfile_owner(pf), 0);

  kt::write_text(pf, "garbage\n");
  EXPECT_EQ(kestrun::pidfile_owner(pf), 0);
  kestrun::pidfile_remove(pf);
  EXPECT_FALSE(root.exists("/var/run/test.pid"));
}

TEST(PidFile, NeverWrittenThroughASymlinkNorSeenHalfWritten) {
  kt::SimRoot root;
  root.write("/etc/victim", "keep\n");
  const std::string pf = root.path("/var/run/evil.pid");
  ASSERT_EQ(symlink(root.path("/etc/victim").c_str(), pf.c_str()), 0);
  EXPECT_TRUE(kestrun::pidfile_write(pf, getpid()));
  EXPECT_EQ(root.read("/etc/victim"), "keep\n");
  EXPECT_EQ(root.read("/var/run/evil.pid"), std::to_string(getpid()) + "\n");
  struct stat st {};
  ASSERT_EQ(lstat(pf.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A reader racing the writer sees the old number or the new one, never an empty file.
  pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < 2000; ++i) kestrun::pidfile_write(pf, i % 2 == 0 ? 1 : getppid());
    _exit(0);
  }
  int empty = 0;
  for (int i = 0; i < 2000; ++i) {
    if (kestrun::pidfile_probe(pf).pid == 0) ++empty;
  }
  kestrun::wait_child(writer);
  EXPECT_EQ(empty, 0);
}

TEST(Signals, HandlerOnlyRecordsForTheLoop) {
  kestrun::SignalPipe sp;
  ASSERT_TRUE(sp.open({SIGUSR1, SIGHUP}));
  EXPECT_TRUE(sp.take().empty());
  raise(SIGUSR1);
  raise(SIGHUP);
  raise(SIGUSR1);
  EXPECT_TRUE(kestrun::wait_readable(sp.fd(), 1));
  EXPECT_EQ(sp.take(), (std::vector<int>{SIGUSR1, SIGHUP, SIGUSR1}));
  sp.release();
}

// Settings files are forced to disk, progress files are not; both are replaced
// whole the same way.
TEST(ReplaceFile, KeepsModeAndLeavesNoTemporaryFile) {
  using Replace = int (*)(const std::string&, std::string_view);
  for (Replace replace : {+[](const std::string& p, std::string_view d) { return kestrun::replace_file(p, d); },
                          +[](const std::string& p, std::string_view d) { return kestrun::replace_status_file(p, d); }}) {
    kt::SimRoot root;
    root.write("/etc/tavik/info", "old\n", 0640);
    ASSERT_EQ(replace(root.path("/etc/tavik/info"), "new\n"), 0);
    EXPECT_EQ(root.read("/etc/tavik/info"), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(root.path("/etc/tavik/info").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    auto listing = kt::run({"ls", "-A", root.path("/etc/tavik")});
    EXPECT_EQ(listing.out, "info\n");
  }
}

TEST(ReplaceFile, FailedWriteLeavesTheOldFile) {
  kt::SimRoot root;
  root.write("/etc/tavik/info", "old\n");
  // A file-size limit makes the write fail the way a full file system does.
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small {8, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  kestrun::ReplaceStep step{};
  int r = kestrun::replace_file(root.path("/etc/tavik/info"), std::string(100, 'x'), 0666, &step);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_LT(r, 0);
  EXPECT_EQ(step, kestrun::ReplaceStep::kWrite);
  EXPECT_EQ(root.read("/etc/tavik/info"), "old\n");
  EXPECT_EQ(kt::run({"ls", "-A", root.path("/etc/tavik")}).out, "info\n");
}

TEST(Clock, VirtualTimeAdvancesOnlyBySleepsAndTheTest) {
  kt::SimRoot root;
  const std::string file = root.path("/tmp/clock");
  kt::write_text(file, "1000\n");
  setenv("KESTRUN_CLOCK_FILE", file.c_str(), 1);
  EXPECT_TRUE(kestrun::clock_is_virtual());
  EXPECT_EQ(kestrun::clock_now(), 1000);
  kestrun::sleep_seconds(1800);  // half an hour, in under two seconds
  EXPECT_EQ(kestrun::clock_now(), 2800);
  kt::write_text(file, "5000\n");
  EXPECT_EQ(kestrun::clock_now(), 5000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(kestrun::wait_readable(fds[0], 60));
  EXPECT_EQ(kestrun::clock_now(), 5060);
  close(fds[0]);
  close(fds[1]);
  unsetenv("KESTRUN_CLOCK_FILE");
  EXPECT_FALSE(kestrun::clock_is_virtual());
}

}  // namespace
