// The status replies against the real programs that make their sources: the
// error-state record from status files the real alarmkeeper wrote (driven through
// its FIFO, with a recording panelctl), and the feature replies with the real
// putfeat and showfeat keeping a feature store.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "status_fixture.h"

namespace {

using namespace status_test;

// ---- error state from the status monitor's own files ---------------------------------

class MonitorFiles : public StatusTest {
 protected:
  void TearDown() override {
    if (daemon_ > 0) kt::finish(daemon_, SIGKILL);
    StatusTest::TearDown();
  }
  void start_monitor() {
    root.fake("/usr/local/sbin/panelctl");
    const std::vector<std::string> env{"KESTRUN_LOG_FILE=" + root.path("/.syslog"),
                                       "KESTRUN_CLOCK_FILE=" + root.path("/.clock"), "TZ=UTC"};
    daemon_ = root.spawn({kt::bin("alarmkeeper"), "-f"}, env, root.path("/.out"));
    ASSERT_TRUE(kt::wait_until([&] { return file("/.out").find("waiting for cmd") != std::string::npos; }, kPatience));
  }
  void event(const std::string& line) {
    const std::string before = file("/tmp/error_status") + file("/tmp/info_status");
    int fd = -1;
    ASSERT_TRUE(kt::wait_until([&] {
      fd = open(root.path("/tmp/alarmkeeper_fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    }));
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
    // Handled once the LCD state has been rewritten after the lists changed.
    ASSERT_TRUE(kt::wait_until([&] {
      return file("/tmp/error_status") + file("/tmp/info_status") != before &&
             file("/.syslog").find("pChar = " + line.substr(0, line.find(' '))) != std::string::npos &&
             root.exists("/tmp/lcd_status");
    }, kPatience)) << file("/.syslog");
  }
  std::string file(const char* abs) { return root.exists(abs) ? root.read(abs) : ""; }

  // Every event runs panelctl a dozen times; under the sanitizers that takes a while.
  static constexpr int kPatience = 90000;
  pid_t daemon_ = -1;
};

TEST_F(MonitorFiles, ErrorStateReadsWhatTheMonitorWrote) {
  start_monitor();
  event("disk4_error on diag_blink buzzer_on\n");
  kt::write_text(root.path("/.clock"), std::to_string(kNow + 65) + "\n");
  event("array2_check_info on\n");
  kt::wait_until([&] { return file("/tmp/lcd_status").find("buffer1=array2") != std::string::npos; }, 5000);
  kt::finish(daemon_, SIGTERM);
  daemon_ = -1;

  const Frame f = one({.code = ACP_ERROR_STATE});
  ASSERT_EQ(f.acp().result, 0u);
  const Bytes p = f.payload();
  ASSERT_EQ(p.size(), 586u);
  auto u16 = [&](size_t at) { return kestrun::load_le16(&p[at]); };
  EXPECT_EQ(u16(0), 101);
  // error[0]: code 15 (E15), target disk4, 2027/01/15 08:00:00.
  EXPECT_EQ(p[146], 15);
  EXPECT_EQ(text_at(p, 147, 8), "disk4");
  const uint16_t t0[6] = {2027, 1, 15, 8, 0, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(u16(146 + 10 + 2 * i), t0[i]) << i;
  EXPECT_EQ(p[146 + 22], 0) << "one error only";
  // info[0]: code 14 (I14), target array2, a minute and five seconds later.
  EXPECT_EQ(p[366], 14);
  EXPECT_EQ(text_at(p, 367, 8), "array2");
  const uint16_t t1[6] = {2027, 1, 15, 8, 1, 5};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(u16(366 + 10 + 2 * i), t1[i]) << i;
  // The LCD buffer that shows the error, with its time.
  const std::string lcd = file("/tmp/lcd_status");
  EXPECT_EQ(text_at(p, 8, 33), "disk4_error") << lcd;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(u16(8 + 34 + 2 * i), t0[i]) << i;
}

// ---- features through the real store tools --------------------------------------------

class StoreFeatures : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    root.feature_store({});
    root.mkdir("/usr/local/bin");
    for (const char* name : {"putfeat", "showfeat"})
      ASSERT_EQ(symlink(kt::bin(name).c_str(), root.path(std::string("/usr/local/bin/") + name).c_str()), 0);
    kt::RunResult put = root.run({kt::bin("putfeat"), "-f", "SERIES_NAME=KS-4200", "SUPPORT_RAID=off"});
    ASSERT_EQ(put.code, 0) << put.err;
    root.write("/etc/nas_feature", listing());
  }
  std::string listing() const { return root.run({kt::bin("showfeat")}).out; }
  std::string store() const { return root.read("/boot/nas_feature"); }
};

TEST_F(StoreFeatures, GetAndSetThroughTheStore) {
  FeatureReply r = feature(ACP_GET_NAS_FEATURE, "SERIES_NAME");
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.key, "SERIES_NAME");
  EXPECT_EQ(r.msg, "\"KS-4200\"");
  EXPECT_EQ(r.len, 9u);
  EXPECT_EQ(r.size, 9u + 75);

  // Without the permit nothing is stored.
  r = feature(ACP_SET_NAS_FEATURE, "SUPPORT_RAID", "on");
  EXPECT_EQ(r.result, 0x8000000Au);
  EXPECT_EQ(r.size, 75u);
  EXPECT_EQ(r.key, "");
  EXPECT_NE(listing().find("SUPPORT_RAID=off\n"), std::string::npos);

  permit();
  r = feature(ACP_SET_NAS_FEATURE, "SUPPORT_RAID", "on");
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.key, "SUPPORT_RAID");
  EXPECT_EQ(r.msg, "on");
  EXPECT_EQ(r.len, 2u);
  EXPECT_EQ(r.size, 77u);
  EXPECT_NE(listing().find("SUPPORT_RAID=on\n"), std::string::npos);
  EXPECT_EQ(root.read("/etc/nas_feature"), listing());
  EXPECT_EQ(feature(ACP_GET_NAS_FEATURE, "SUPPORT_RAID").msg, "on");
}

TEST_F(StoreFeatures, RefusedSets) {
  permit();
  const std::string before = store(), file_before = root.read("/etc/nas_feature");
  // A variable of the boot loader's environment, not a feature: refused, echoed.
  FeatureReply r = feature(ACP_SET_NAS_FEATURE, "bootdelay", "0");
  EXPECT_EQ(r.result, 0xFFFFFFFFu);
  EXPECT_EQ(r.key, "bootdelay");
  EXPECT_EQ(r.msg, "0");
  // Not even through nvram where putfeat is missing.
  root.remove("/usr/local/bin/putfeat");
  kt::FakeTool& nvram = root.fake("/usr/local/sbin/nvram");
  EXPECT_EQ(feature(ACP_SET_NAS_FEATURE, "bootcmd", "run evil").result, 0xFFFFFFFFu);
  EXPECT_EQ(feature(ACP_SET_NAS_FEATURE, "reserve1", "1").result, 0xFFFFFFFFu);
  EXPECT_TRUE(nvram.calls().empty());
  ASSERT_EQ(symlink(kt::bin("putfeat").c_str(), root.path("/usr/local/bin/putfeat").c_str()), 0);
  // A line end in the value, an empty value, a request shorter than its length.
  EXPECT_EQ(feature(ACP_SET_NAS_FEATURE, "SERIES_NAME", "KS\nPID=0x1").result, 0xFFFFFFFFu);
  r = feature(ACP_SET_NAS_FEATURE, "SUPPORT_RAID", "");
  EXPECT_EQ(r.result, 0xFFFFFFFFu);
  EXPECT_EQ(r.size, 75u);
  EXPECT_EQ(r.key, "");
  r = feature(ACP_SET_NAS_FEATURE, "SUPPORT_RAID", "on", 40);
  EXPECT_EQ(r.result, 0xFFFFFFFFu);
  EXPECT_EQ(r.size, 75u);
  EXPECT_EQ(store(), before);
  EXPECT_EQ(root.read("/etc/nas_feature"), file_before);
}

TEST_F(StoreFeatures, GetRefusals) {
  FeatureReply r = feature(ACP_GET_NAS_FEATURE, "NO_SUCH_FEATURE");
  EXPECT_EQ(r.result, 0xFFFFFFFFu);
  EXPECT_EQ(r.key, "NO_SUCH_FEATURE");
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(r.size, 75u);
  // The request claims a value it does not carry.
  r = feature(ACP_GET_NAS_FEATURE, "SERIES_NAME", "", 8);
  EXPECT_EQ(r.result, 0xFFFFFFFFu);
  EXPECT_EQ(r.key, "");
  EXPECT_EQ(r.size, 75u);
  // A value longer than one frame is refused without a record.
  root.write("/etc/nas_feature", "LONG_TEXT=" + std::string(2000, 'v') + "\n");
  r = feature(ACP_GET_NAS_FEATURE, "LONG_TEXT");
  EXPECT_EQ(r.result, 0xFFFFFFFFu);
  EXPECT_EQ(r.size, 0u);
  link.mtu_size = 9000;
  r = feature(ACP_GET_NAS_FEATURE, "LONG_TEXT");
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.msg, std::string(2000, 'v'));
}

}  // namespace
