// The maintenance operations of the special sub-commands, in-process against a
// simulated root: the file checksum, the USB disk-list reset, the test mount's
// retries, the inspection test's refusals and the password hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/log.h"
#include "protocol/acp.h"
#include "service/maintenance.h"

namespace {

using lanagent::ClearUsbInfo;
using lanagent::FileChecksum;
using lanagent::InspectionRwTest;
using lanagent::SetAdminPassword;
using lanagent::TestMount;

// Debug output of the code under test, collected while the object lives.
class DebugCapture {
 public:
  DebugCapture() : file_(std::tmpfile()) { kestrun::debug_set(1, file_); }
  ~DebugCapture() {
    kestrun::debug_set(0, nullptr);
    std::fclose(file_);
  }
  std::string text() const { return kt::read_stream(file_); }

 private:
  FILE* file_;
};

// Bare-name tools are found in the tree's fake bin folder first.
class FakePath {
 public:
  explicit FakePath(const kt::SimRoot& root) : old_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
    setenv("PATH", (root.fakebin() + ":" + old_).c_str(), 1);
  }
  ~FakePath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// ---- File checksum -----------------------------------------------------------

TEST(FileChecksum, InternetChecksumOfTheFilesBytes) {
  kt::SimRoot root;
  struct Case {
    std::string bytes;
    uint32_t sum;
  };
  const Case cases[] = {
      {std::string("\x01\x02", 2), 0xFDFE},              // one little-endian word 0x0201
      {std::string("\x01\x02\x03", 3), 0xFDFB},          // odd last byte as a low byte
      {std::string("\xff\xff\x01\x00", 4), 0xFFFE},      // carry folded back in
      {std::string("\x00\x00", 2), 0xFFFF},              // zeros
      {std::string("\xf0\x0f\x10\xf0\x01", 5), 0xFFFD},  // 0x0ff0 + 0xf010 + 0x01 = 0x10001 -> 0x0002
  };
  for (const Case& c : cases) {
    const std::string file = root.path("/data/f");
    kt::write_text(file, c.bytes);
    EXPECT_EQ(FileChecksum(file), c.sum) << c.bytes.size() << " bytes";
  }
}

// Streamed in pieces, the file sums as a whole, its odd last byte included.
TEST(FileChecksum, LargeFileStreamedAsOneSum) {
  kt::SimRoot root;
  std::string bytes(3 * 65536 + 3, '\0');
  uint64_t ref = 0;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint64_t lo = static_cast<unsigned char>(bytes[i]);
    const uint64_t hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    ref += lo | (hi << 8);
  }
  while (ref >> 16) ref = (ref & 0xffff) + (ref >> 16);
  const std::string file = root.path("/data/big");
  kt::write_text(file, bytes);
  EXPECT_EQ(FileChecksum(file), (~ref) & 0xffff);
}

TEST(FileChecksum, WhatIsNoReadableRegularFileAnswers65535) {
  kt::SimRoot root;
  root.write("/data/empty", "");
  root.mkdir("/data/dir");
  const std::string fifo = root.path("/data/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  DebugCapture debug;
  // A FIFO without a writer would block a reader forever.
  for (const std::string& p : {root.path("/data/empty"), root.path("/data/dir"), fifo, root.path("/data/none"),
                               std::string("/dev/null"), std::string("")}) {
    EXPECT_EQ(FileChecksum(p), 65535u) << p;
  }
  EXPECT_NE(debug.text().find("ACP_Special_Reply()libhq_FileChksum(). lRet=ffff\n"), std::string::npos);
}

// ---- USB disk-list reset -------------------------------------------------------

TEST(ClearUsbInfo, UsbLinesReplacedByEmptyEntriesPerFeatureCount) {
  const std::string disks = "disk1=array1\nusb_disk1=backup\ndisk2=array1\nusb_disk2=/mnt/usbdisk2\nusb_disk10=x\n";
  struct Case {
    const char* feature;  // MAX_USBDISK_NUM line, or none
    std::string expect;
  };
  const Case cases[] = {
      {"MAX_USBDISK_NUM=2\n", "disk1=array1\ndisk2=array1\nusb_disk1=\nusb_disk2=\n"},
      {"", "disk1=array1\ndisk2=array1\nusb_disk1=\nusb_disk2=\nusb_disk3=\nusb_disk4=\n"},  // lookup fails: 4
      {"MAX_USBDISK_NUM=0\n", "disk1=array1\ndisk2=array1\n"},
  };
  for (const Case& c : cases) {
    kt::SimRoot root;
    auto use = root.use();
    root.write("/etc/nas_feature", std::string("MAX_DISK_NUM=2\n") + c.feature);
    root.write("/etc/tavik/diskinfo", disks, 0640);
    EXPECT_EQ(ClearUsbInfo(), 0u);
    EXPECT_EQ(root.read("/etc/tavik/diskinfo"), c.expect) << c.feature;
    EXPECT_EQ(root.read("/tmp/diskinfo"), disks);
    struct stat st {};
    ASSERT_EQ(stat(root.path("/etc/tavik/diskinfo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the settings file keeps its mode
  }
}

// A link planted at the copy's name is replaced, not written through; a last
// line without its line end is kept whole.
TEST(ClearUsbInfo, CopyNeverFollowsALink) {
  kt::SimRoot root;
  auto use = root.use();
  root.write("/etc/nas_feature", "MAX_USBDISK_NUM=1\n");
  root.write("/etc/tavik/diskinfo", "usb_disk1=a\ndisk1=array1");
  root.write("/data/victim", "keep\n");
  ASSERT_EQ(symlink(root.path("/data/victim").c_str(), root.path("/tmp/diskinfo").c_str()), 0);
  EXPECT_EQ(ClearUsbInfo(), 0u);
  EXPECT_EQ(root.read("/data/victim"), "keep\n");
  EXPECT_EQ(root.read("/tmp/diskinfo"), "usb_disk1=a\ndisk1=array1");
  EXPECT_EQ(root.read("/etc/tavik/diskinfo"), "disk1=array1\nusb_disk1=\n");
}

// ---- Test mount ----------------------------------------------------------------------

struct MountScript {
  std::vector<int> errors;  // errno of each mount call in turn; 0 succeeds
  std::vector<std::string> log;
};
MountScript* g_script = nullptr;

int fake_mount(const char* source, const char* target, const char* type) {
  const size_t n = static_cast<size_t>(std::count_if(g_script->log.begin(), g_script->log.end(),
                                                     [](const std::string& l) { return l.rfind("mount", 0) == 0; }));
  g_script->log.push_back(std::string("mount ") + source + " " + target + " " + type);
  const int e = n < g_script->errors.size() ? g_script->errors[n] : EIO;
  if (e == 0) return 0;
  errno = e;
  return -1;
}
int fake_umount(const char* target) {
  g_script->log.push_back(std::string("umount ") + target);
  return 0;
}

TEST(TestMount, RetriesAndUnmountsABusyMountPoint) {
  kt::SimRoot root;
  auto use = root.use();
  const std::string m = "mount " + root.path("/dev/hda3") + " " + root.path("/mnt2") + " ext2";
  const std::string u = "umount " + root.path("/mnt2");
  struct Case {
    std::vector<int> errors;
    uint32_t result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{0}, 0, {m}},
      {{EIO, 0}, 0, {m, m}},
      {{EBUSY, 0}, 0, {m, u, m}},
      {{EIO, EIO, EIO, 0}, 0xFFFFFFFF, {m, m, m}},
      {{EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, 0}, 0xFFFFFFFF, {m, u, m, m, u, m, m, u, m}},
  };
  const lanagent::MountOps ops = {fake_mount, fake_umount};
  lanagent::SetMountOps(&ops);
  for (const Case& c : cases) {
    MountScript script{c.errors, {}};
    g_script = &script;
    EXPECT_EQ(TestMount(), c.result);
    EXPECT_EQ(script.log, c.log);
  }
  lanagent::SetMountOps(nullptr);
  g_script = nullptr;
}

// ---- Inspection test: what it refuses before touching a disk ---------------------

TEST(InspectionRwTest, RefusedPathsRunNothing) {
  kt::SimRoot root;
  auto use = root.use();
  kt::FakeTool& badblocks = root.fake("/sbin/badblocks");
  kt::FakeTool& hotplug = root.fake("/etc/hotplug.d/scsi_device/usb-kestrun.hotplug");
  root.write("/data/plain", std::string(1 << 20, 'x'));
  const std::string refused[] = {
      "", "dev/sda", "/dev/sd a", "/dev/sda;reboot", "/dev/$(reboot)", root.path("/data/../data/plain"),
      root.path("/data/plain"),  // a regular file, not a block device
      root.path("/data"),
  };
  for (const std::string& p : refused) EXPECT_EQ(InspectionRwTest(p, 4), lanagent::ACP_RESULT_INSPECTION) << p;
  EXPECT_TRUE(badblocks.calls().empty());
  EXPECT_TRUE(hotplug.calls().empty());
}

// A missing device gets one run of the hotplug script; still missing, the test
// fails without a write.
TEST(InspectionRwTest, MissingDeviceRunsTheHotplugScriptOnce) {
  kt::SimRoot root;
  auto use = root.use();
  kt::FakeTool& badblocks = root.fake("/sbin/badblocks");
  kt::FakeTool& hotplug = root.fake("/etc/hotplug.d/scsi_device/usb-kestrun.hotplug");
  hotplug.action("echo \"$ACTION\" > \"$KESTRUN_ROOT/action\"\n");
  DebugCapture debug;
  const std::string dev = root.path("/dev/sdz");
  EXPECT_EQ(InspectionRwTest(dev, 4), lanagent::ACP_RESULT_INSPECTION);
  ASSERT_EQ(hotplug.calls().size(), 1u);
  EXPECT_EQ(hotplug.calls()[0].args, (std::vector<std::string>{"localfunc", "make_list"}));
  EXPECT_EQ(root.read("/action"), "add\n");
  EXPECT_TRUE(badblocks.calls().empty());
  EXPECT_NE(debug.text().find("read_write_test() drive not foud.[" + dev + "]\n"), std::string::npos);
}

// ---- Password hand-over ------------------------------------------------------------

TEST(SetAdminPassword, LineOnStandardInputOnly) {
  kt::SimRoot root;
  auto use = root.use();
  FakePath path(root);
  kt::FakeTool& tool = root.fake("chpasswd");
  tool.keep_input();
  DebugCapture debug;
  EXPECT_EQ(SetAdminPassword("Night-Owl_7"), 0u);
  ASSERT_EQ(tool.calls().size(), 1u);
  EXPECT_TRUE(tool.calls()[0].args.empty());
  EXPECT_EQ(tool.calls()[0].input, "admin:Night-Owl_7\n");
  EXPECT_EQ(debug.text(), "execute usermod. user=admin new_pass=\n");

  tool.status(1);
  EXPECT_EQ(SetAdminPassword("Night-Owl_8"), 0xFFFFFFFFu);
  EXPECT_EQ(debug.text().find("Night-Owl"), std::string::npos);

  // Texts the tool's line cannot carry never reach it.
  for (const std::string& bad : {std::string(""), std::string("a:b"), std::string("a\nroot:x"),
                                 std::string("a\rb"), std::string("a\0b", 3)})
    EXPECT_EQ(SetAdminPassword(bad), 0xFFFFFFFFu);
  EXPECT_EQ(tool.calls().size(), 2u);
}

}  // namespace
