// DiskScrub as a program: options, refusals, and every method on a loop device,
// judged by cmp, strace and e2fsck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace {

constexpr char kUsageHead[] = "DiskScrub\n1.04 (BUILD DATE:";
constexpr char kErrorOccurred[] = "Error occurred\n";
constexpr char kMountedLine[] = "Target device is mounted(you need to umount target device.)\n";

class DiskScrub : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/clock", "7000\n");
    // The mount check reads a listing without the targets of these tests.
    root.fake("mount").output("/dev/root on / type ext4 (rw)\nproc on /proc type proc (rw)\n");
  }
  kt::RunResult scrub(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{kt::bin("DiskScrub")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"KESTRUN_LOG_FILE=" + root.path("/log"), "KESTRUN_CLOCK_FILE=" + root.path("/clock")};
    env.insert(env.end(), extra.begin(), extra.end());
    return root.run(argv, nullptr, env);
  }
  std::string log() { return root.exists("/log") ? root.read("/log") : ""; }
  // Every 512-byte sector of a file starts with a marker naming it.
  void mark(const std::string& path, size_t bytes) {
    std::string data(bytes, 'm');
    for (size_t s = 0; s * 512 < bytes; ++s) {
      std::string tag = "KSMARK" + std::to_string(s);
      data.replace(s * 512, std::min(tag.size(), bytes - s * 512), tag.substr(0, bytes - s * 512));
    }
    kt::write_text(path, data);
  }
  kt::SimRoot root;
};

TEST_F(DiskScrub, OptionErrorsAndTheirStatuses) {
  root.write("/disk", std::string(4096, 'd'));
  const std::string disk = root.path("/disk");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_starts;  // the first printed text
    int error_lines;         // how often the error line ends the output
  } cases[] = {
      {{}, 255, kUsageHead, 0},
      {{"-h"}, 100, kUsageHead, 2},
      {{"-m", "gutmann"}, 255, kUsageHead, 2},
      {{"-T", root.path("/nowhere")}, 10, "Targetdevice(" + root.path("/nowhere") + ") is not found.\n\nDiskScrub\n", 2},
      {{"-b", "0", "-T", disk}, 255, kUsageHead, 2},
      {{"-x"}, 255, kUsageHead, 2},
      // -v starts at once: here before a target was named, so nothing can be erased.
      {{"-v", "-T", disk}, 10, "DiskScrub\n1.04 (BUILD DATE:", 2},
  };
  for (const Case& c : cases) {
    kt::RunResult r = scrub(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << what << "\n" << r.out;
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << what << "\n" << r.out;
    EXPECT_NE(r.out.find("Usage: DiskScrub -T DEVICE_NAME -m DELETE_METHOD\n\teg. DiskScrub -T /dev/sda1 -m dod\n"
                         "\nUsable deleting methods are below\n\tdod\n\tnsa\n\to_nsa\n\tnato\n"),
              std::string::npos)
        << what;
    std::string tail;
    for (int i = 0; i < c.error_lines; ++i) tail += kErrorOccurred;
    if (c.error_lines > 0) {
      EXPECT_TRUE(r.out.ends_with("\n" + tail)) << what << "\n" << r.out;
    }
  }
  EXPECT_EQ(root.read("/disk"), std::string(4096, 'd'));
  EXPECT_EQ(log(), "");
}

TEST_F(DiskScrub, RefusalsBeforeWriting) {
  root.write("/disk", std::string(4096, 'd'));
  root.write("/empty", "");
  const std::string disk = root.path("/disk");
  // Listed by mount: 11.
  root.fake("mount").output("/dev/root on / type ext4 (rw)\n" + disk + " on /mnt/x type ext4 (rw)\n");
  kt::RunResult mounted = scrub({"-T", disk, "-m", "dod"});
  EXPECT_EQ(mounted.code, 11);
  EXPECT_TRUE(mounted.out.ends_with(kMountedLine)) << mounted.out;
  // The listing cannot be had: 12.
  root.fake("mount").output("").status(1);
  kt::RunResult no_list = scrub({"-T", disk});
  EXPECT_EQ(no_list.code, 12);
  EXPECT_TRUE(no_list.out.ends_with("Pipe command failed\n")) << no_list.out;
  root.fake("mount").status(0);
  // Nothing to learn a size from: 13, never an "erase" that wrote nothing.
  for (const std::string& target : {root.path("/empty"), std::string("/dev/null")}) {
    kt::RunResult no_size = scrub({"-T", target});
    EXPECT_EQ(no_size.code, 13) << target;
    EXPECT_TRUE(no_size.out.ends_with("is unknown: nothing is written.\nError occurred\n")) << no_size.out;
  }
  EXPECT_EQ(root.read("/disk"), std::string(4096, 'd'));
  EXPECT_EQ(log(), "");
}

TEST_F(DiskScrub, PlainFileWrittenInWholeBlocksWithTheLastOneShort) {
  mark(root.path("/disk"), 100000);
  const std::string disk = root.path("/disk");
  std::vector<std::string> argv{"-T", disk, "-m", "o_nsa"};
  kt::RunResult r;
  std::string trace;
  if (kt::run({"strace", "-V"}).code == 0) {
    // Judge: strace shows each pass as one write of 65536 and one of 34464.
    argv.insert(argv.begin(), {"strace", "-qq", "-e", "trace=write", "-e", "signal=none", "-o", root.path("/trace"),
                               kt::bin("DiskScrub")});
    // The leak checker cannot stop a traced process: it stays off under strace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{"KESTRUN_LOG_FILE=" + root.path("/log"), "KESTRUN_CLOCK_FILE=" + root.path("/clock"),
                                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"};
    r = root.run(argv, nullptr, env);
    trace = root.read("/trace");
  } else {
    r = scrub(argv);
  }
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Targetdevice setted:[" + disk + "]\nUse deleting method:[o_nsa]\n"
            "zerofill started\n\nzerofill finished\none fill started\n\none fill finished.\n"
            "zerofill started\n\nzerofill finished\none fill started\n\none fill finished.\n");
  EXPECT_EQ(root.read("/disk"), std::string(100000, '\xff'));
  if (!trace.empty()) {
    size_t full = 0, last = 0;
    for (size_t at = 0; (at = trace.find(") = 65536\n", at)) != std::string::npos; ++at) ++full;
    for (size_t at = 0; (at = trace.find(") = 34464\n", at)) != std::string::npos; ++at) ++last;
    EXPECT_EQ(full, 4u) << trace;
    EXPECT_EQ(last, 4u) << trace;
  }
  const std::string lines = log();
  for (const char* want : {"diskscrub started\n", "del_stat->devpath=" , "del_stat->method=2\n",
                           "del_stat->target_size=100000\n", "task DoONSA started.\n", "task DoZeroFill started.\n",
                           "task DoOneFill finished. : 100000 bytes zero filled.\n", "task DoONSA finished.\n",
                           "diskscrub finished\n"})
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  EXPECT_NE(lines.find("<6> diskscrub["), std::string::npos);
  // The status file goes when the run ends well.
  EXPECT_FALSE(root.exists("/var/tmp/diskscrub/progress"));
}

TEST_F(DiskScrub, AFailingPassEndsTheRunNonZeroAndLeavesTheStatusFile) {
  mark(root.path("/disk"), 100000);
  // Writes past 51200 bytes fail (EFBIG) under this file size limit.
  kt::RunResult r = root.run({"sh", "-c", "trap '' XFSZ; ulimit -f 100; exec \"$@\"", "sh", kt::bin("DiskScrub"), "-T",
                              root.path("/disk"), "-m", "dod"},
                             nullptr, {"KESTRUN_LOG_FILE=" + root.path("/log"), "KESTRUN_CLOCK_FILE=" + root.path("/clock")});
  EXPECT_EQ(r.code, 14) << r.out;
  EXPECT_NE(r.out.find("3 of 3 passes failed: 1/3 Zero_filling (write: File too large)\nError occurred\n"),
            std::string::npos)
      << r.out;
  const std::string status = root.read("/var/tmp/diskscrub/progress");
  EXPECT_NE(status.find("Task=3/3\n"), std::string::npos) << status;
  EXPECT_TRUE(status.ends_with("\n[Error Information]\nFailed_task=1/3 Zero_filling (write: File too large)\n"))
      << status;
  EXPECT_NE(log().find("task DoOneFill failed. : 2/3 One_Filling (write: File too large)\n"), std::string::npos);
}

// ---- loop devices ----------------------------------------------------------------

constexpr uint64_t kLoopBytes = 4 << 20;

bool holds_marker(const std::string& image) {
  return kt::run({"grep", "-c", "KSMARK", image}).code == 0;
}

TEST_F(DiskScrub, EveryMethodWritesEveryByteOfALoopDevice) {
  KT_REQUIRE_LOOP();
  kt::LoopDevice loop(kLoopBytes);
  root.write("/ones", std::string(kLoopBytes, '\xff'));
  struct Case {
    const char* method;
    int passes;
    const char* last_pass_like;  // reference for the last pass, or null for random data
  } cases[] = {
      {"dod", 3, nullptr},
      {"nsa", 3, "/dev/zero"},
      {"o_nsa", 4, "/ones"},
      {"nato", 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    mark(loop.image(), kLoopBytes);
    root.remove("/log");
    kt::RunResult r = scrub({"-T", loop.dev(), "-m", c.method});
    ASSERT_EQ(r.code, 0) << r.out << log();
    // Every pass reports the device's full size...
    const std::string lines = log();
    size_t full_passes = 0;
    for (size_t at = 0; (at = lines.find("bytes zero filled", at)) != std::string::npos; ++at) ++full_passes;
    EXPECT_EQ(full_passes, static_cast<size_t>(c.passes)) << lines;
    EXPECT_EQ(lines.find(" : " + std::to_string(kLoopBytes) + " bytes zero filled") == std::string::npos, false);
    EXPECT_NE(lines.find("del_stat->target_size=4194304\n"), std::string::npos) << lines;
    // ...and the device holds the last pass from its first byte to its last.
    std::string cmp_ref = c.last_pass_like == nullptr ? "" : c.last_pass_like;
    if (cmp_ref == "/ones") cmp_ref = root.path("/ones");
    if (!cmp_ref.empty()) {
      EXPECT_EQ(kt::run({"cmp", "-n", std::to_string(kLoopBytes), loop.dev(), cmp_ref}).code, 0);
    } else {
      EXPECT_FALSE(holds_marker(loop.dev()));
      EXPECT_NE(kt::run({"cmp", "-n", std::to_string(kLoopBytes), loop.dev(), "/dev/zero"}).code, 0);
      EXPECT_NE(kt::run({"cmp", "-n", std::to_string(kLoopBytes), loop.dev(), root.path("/ones")}).code, 0);
    }
  }
}

TEST_F(DiskScrub, ADeviceHeldOpenExclusivelyIsRefused) {
  KT_REQUIRE_LOOP();
  kt::LoopDevice loop(kLoopBytes);
  mark(loop.image(), kLoopBytes);
  int held = open(loop.dev().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0);
  kt::RunResult r = scrub({"-T", loop.dev(), "-m", "nsa"});
  close(held);
  EXPECT_EQ(r.code, 11) << r.out;
  EXPECT_TRUE(r.out.ends_with(kMountedLine)) << r.out;
  EXPECT_TRUE(holds_marker(loop.image()));
  EXPECT_EQ(log(), "");
}

TEST_F(DiskScrub, AMountedDeviceIsRefusedWhetherListedOrNot) {
  KT_REQUIRE_LOOP();
  if (kt::run({"unshare", "-m", "true"}).code != 0) GTEST_SKIP() << "no private mount namespaces here";
  kt::LoopDevice loop(kLoopBytes);
  ASSERT_EQ(kt::run({"mkfs.ext4", "-q", "-F", loop.dev()}).code, 0);
  root.mkdir("/mnt/scrub");
  // Mounted only inside a private mount namespace that ends with the shell.
  const std::string script =
      "mount --make-rprivate / && /bin/mount \"$1\" \"$2\" || exit 90\n"
      "\"$3\" -T \"$1\" -m nsa; echo \"status=$?\"\n";
  // With the real listing, and with a listing that misses it (the exclusive open still refuses).
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "not listed");
    if (listed) unlink(root.path("/.fakebin/mount").c_str());
    else root.fake("mount").output("");
    kt::RunResult r = root.run({"unshare", "-m", "sh", "-c", script, "sh", loop.dev(), root.path("/mnt/scrub"),
                                kt::bin("DiskScrub")},
                               nullptr, {"KESTRUN_LOG_FILE=" + root.path("/log")});
    EXPECT_NE(r.out.find("status=11\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(kMountedLine), std::string::npos) << r.out;
  }
  // Judge: the file system is whole.
  kt::RunResult fsck = kt::run({"e2fsck", "-n", "-f", loop.dev()});
  EXPECT_EQ(fsck.code, 0) << fsck.out << fsck.err;
  EXPECT_EQ(log(), "");
}

}  // namespace
