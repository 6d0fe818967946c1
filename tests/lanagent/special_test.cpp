// The maintenance sub-commands of ACP_SPECIAL and the one-line command,
// in-process over the fake link and a simulated root: which rule guards each
// sub-command and what it runs (the recorded arguments of fake tools), and the
// conditions under which a one-line command runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagram.h"
#include "fake_link.h"
#include "chpasswd_fixture.h"
#include "harness.h"
#include "kestrun/base/log.h"
#include "protocol/auth.h"
#include "protocol/scramble.h"
#include "service/clock_setters.h"
#include "service/command.h"
#include "service/dispatch.h"
#include "service/jobs.h"
#include "service/special.h"
#include "service/state.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace lanagent;
using namespace lanagent_test;
using Args = std::vector<std::string>;

constexpr uint32_t kOk = ACP_RESULT_OK, kPassword = ACP_RESULT_PASSWORD, kNoPermit = ACP_RESULT_NOT_PERMITTED,
                   kFailed = ACP_RESULT_REFUSED;

int64_t g_set_to = -1;
int64_t fake_now() { return 1800000000; }
int fake_set(int64_t t) {
  g_set_to = t;
  return 0;
}

class Special : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.write("/etc/shadow", "admin:" + kt::password_hash("adminpw") + ":19000:0:99999:7:::\n", 0600);
    root.write(kServicePasswordFile, kt::password_hash("servpass") + "\n", 0600);
    root.write("/.clock", "1800000000\n");
    setenv("KESTRUN_CLOCK_FILE", root.path("/.clock").c_str(), 1);
    old_path_ = std::getenv("PATH");
    setenv("PATH", (root.fakebin() + ":" + old_path_).c_str(), 1);
    link.arp[kPcIp] = kPcMac;
    ResetAuthState();
    service().LockChild = 0;
  }
  void TearDown() override {
    unsetenv("KESTRUN_CLOCK_FILE");
    setenv("PATH", old_path_.c_str(), 1);
    ResetAuthState();
    service().LockChild = 0;
    set_run_flags(0);
  }

  std::vector<Frame> dispatch(const Dgram& d, uint32_t from = kPcIp) {
    return lanagent_test::dispatch(link, wire(d), from);
  }
  uint32_t result_of(const Dgram& d, uint32_t from = kPcIp) {
    auto f = dispatch(d, from);
    EXPECT_EQ(f.size(), 1u) << std::hex << d.code;
    return f.empty() ? 0xDEADBEEF : f[0].acp().result;
  }
  uint32_t key(MacAddr conn = kPcMac) {
    auto f = dispatch({.code = ACP_DISCOVER, .conn = conn});
    const Bytes p = f.empty() ? Bytes{} : f[0].payload();
    return DecodeACPHReply(p.data(), p.size()).key;
  }
  // A special record: the password scrambled at byte 8, or `text` there as it is.
  static Bytes record(uint8_t cmd, uint32_t action, const std::string& password, uint32_t k,
                      const std::string& text = "") {
    Bytes p(ACPSpecial::kSize, 0);
    p[0] = cmd;
    kestrun::store_le32(&p[4], action);
    if (!password.empty()) ScramblePassword(&p[8], kPasswordFieldLen, password.data(), password.size(), k);
    if (!text.empty()) {
      p.resize(std::max(p.size(), 8 + text.size() + 1), 0);
      std::memcpy(&p[8], text.data(), text.size());
    }
    return p;
  }
  uint32_t special(uint8_t cmd, uint32_t action, const std::string& text = "", MacAddr conn = kPcMac,
                   uint32_t from = kPcIp) {
    return result_of({.code = ACP_SPECIAL, .payload = record(cmd, action, "", 0, text), .conn = conn}, from);
  }
  uint32_t special_pw(uint8_t cmd, uint32_t action, const std::string& password, MacAddr conn = kPcMac,
                      uint32_t from = kPcIp) {
    return result_of({.code = ACP_SPECIAL, .payload = record(cmd, action, password, key(conn)), .conn = conn}, from);
  }
  void open_permit(MacAddr conn = kPcMac, uint32_t from = kPcIp) {
    ASSERT_EQ(special_pw(13, 0, "servpass", conn, from), kOk);
  }
  void authenticate(MacAddr conn = kPcMac, uint32_t from = kPcIp) {
    open_permit(conn, from);
    ASSERT_EQ(special_pw(12, 0, "adminpw", conn, from), kOk);
  }
  size_t calls_of(const std::string& tool) { return root.fake(tool).calls().size(); }
  // The checksum answers when its job has ended: nothing at once, then its reply.
  uint32_t checksum(const std::string& path) {
    EXPECT_TRUE(dispatch({.code = ACP_SPECIAL, .payload = record(66, 0, "", 0, path)}).empty()) << path;
    link.frames.clear();
    FinishJobs(true);
    EXPECT_EQ(link.frames.size(), 1u) << path;
    return link.frames.empty() ? 0xDEADBEEF : Frame{link.frames[0]}.acp().result;
  }
  // Moves the test clock on by `seconds`.
  void later(int64_t seconds) {
    now += seconds;
    root.write("/.clock", std::to_string(now) + "\n");
  }

  int64_t now = 1800000000;

  kt::SimRoot root;
  kt::SimRoot::Use use_root{root};
  FakeLink link;
  UseLink use_link{link};
  std::string old_path_;
};

// Each sub-command that runs a tool, under its rule: open to anyone, the
// permit, or the permit and the authenticated state (which it does not use up).
TEST_F(Special, EachSubCommandUnderItsRule) {
  enum Rule { kOpen, kPermit, kAuth };
  const struct Case {
    uint8_t cmd;
    uint32_t action;
    std::string text;
    Rule rule;
    std::string tool;
    Args args;
    uint32_t result;
  } cases[] = {
      {1, 0, "", kPermit, "/sbin/reboot", {}, kOk},
      {2, 0, "", kPermit, "/usr/local/bin/shutdown.sh", {}, kOk},
      {3, 0, "", kPermit, "/usr/local/bin/bootchange.sh", {"initrd"}, kOk},
      {4, 0, "", kPermit, "/usr/local/bin/bootchange.sh", {"hddroot"}, kOk},
      {5, 0, "", kOpen, "/usr/local/bin/imhere.sh", {}, kOk},
      {6, 0, "", kPermit, "/usr/local/bin/save_config.sh", {}, kOk},
      {7, 0, "", kPermit, "/usr/local/bin/load_config.sh", {}, kOk},
      {8, 0, "", kPermit, "/usr/local/bin/initweb.sh", {"no_reboot"}, kOk},
      {15, 0, "02:1a:2b:3c:4d:5e", kPermit, "nvram", {"-c", "set", "ethaddr", "02:1a:2b:3c:4d:5e"}, kOk},
      {26, 0, "02:00:00:00:00:0F", kPermit, "nvram", {"-c", "set", "eth1addr", "02:00:00:00:00:0F"}, kOk},
      {17, 3, "", kAuth, "/usr/local/bin/voltry_mknormal.sh", {}, kOk},
      {17, 6, "", kAuth, "/usr/local/bin/voltry_mkraid5.sh", {}, kOk},
      {17, 9, "", kAuth, "/usr/local/bin/voltry_mkraid6.sh", {}, kOk},
      {48, 0, "", kOpen, "/usr/local/sbin/panelctl", {"-a", "led_set_on_off", "off"}, kOk},
      {49, 0, "", kOpen, "/usr/local/sbin/panelctl", {"-a", "led_set_on_off", "power", "link"}, kOk},
      {50, 0, "", kOpen, "/usr/local/sbin/panelctl", {"-a", "led_set_on_off", "func", "diag"}, kOk},
      {51, 0, "", kOpen, "/usr/local/sbin/panelctl", {"-a", "led_set_on_off", "info"}, kOk},
  };
  root.fake("/usr/local/bin/initweb.sh").action("echo \"$FROM_SERVER\" > \"$rec/call.$n/from\"\n");
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.cmd) + "/" + std::to_string(c.action);
    root.fake(c.tool);
    const size_t before = calls_of(c.tool);
    const size_t after_none = before + (c.rule == kOpen ? 1 : 0), after_permit = after_none + (c.rule == kAuth ? 0 : 1);
    // Nothing open.
    ResetAuthState();
    EXPECT_EQ(special(c.cmd, c.action, c.text), c.rule == kOpen ? c.result : kNoPermit) << what;
    EXPECT_EQ(calls_of(c.tool), after_none) << what;
    // The permit alone.
    ResetAuthState();
    open_permit();
    EXPECT_EQ(special(c.cmd, c.action, c.text), c.rule == kAuth ? kPassword : c.result) << what;
    EXPECT_EQ(calls_of(c.tool), after_permit) << what;
    // Permit and authentication: runs, and the requester stays authenticated.
    authenticate();
    EXPECT_EQ(special(c.cmd, c.action, c.text), c.result) << what;
    const auto calls = root.fake(c.tool).calls();
    ASSERT_EQ(calls.size(), after_permit + 1) << what;
    EXPECT_EQ(calls.back().args, c.args) << what;
    EXPECT_TRUE(IsAuthenticatedRequester()) << what;
  }
  EXPECT_EQ(root.read("/.fake/_usr_local_bin_initweb.sh/call.1/from"), "1\n");
  // The permit of another requester counts for nothing.
  ResetAuthState();
  authenticate(kOtherMac);
  EXPECT_EQ(special(1, 0), kNoPermit);
  EXPECT_EQ(special(17, 3), kNoPermit);
}

TEST_F(Special, RefusedArgumentsRunNothing) {
  authenticate();
  root.fake("nvram");
  // Sub-command 17 with a layout it does not know.
  for (uint32_t action : {0u, 2u, 10u, 0xFFFFFFFFu}) EXPECT_EQ(special(17, action), kFailed) << action;
  // MAC addresses: exactly six two-digit hexadecimal fields.
  for (const char* bad : {"", "2:1a:2b:3c:4d:5e", "02:1a:2b:3c:4d", "02:1a:2b:3c:4d:5g", "02-1a-2b-3c-4d-5e",
                          "02:1a:2b:3c:4d:5e:6f", "02:1a:2b:3c:4d:5e;", "-c:1a:2b:3c:4d:5e", "021a2b3c4d5e:::::"})
    EXPECT_EQ(special(15, 0, bad), kFailed) << bad;
  EXPECT_TRUE(root.fake("nvram").calls().empty());
  // A text that fills the datagram without its NUL is read only as far as the datagram.
  Bytes p = record(15, 0, "", 0);
  p.resize(8 + 17);
  std::memcpy(&p[8], "02:1a:2b:3c:4d:5e", 17);
  EXPECT_EQ(result_of({.code = ACP_SPECIAL, .payload = p}), kOk);
  p.resize(8 + 16);
  EXPECT_EQ(result_of({.code = ACP_SPECIAL, .payload = p}), kFailed);
  root.fake("nvram").status(1);
  EXPECT_EQ(special(26, 0, "02:1a:2b:3c:4d:5e"), kFailed) << "the tool failed";
  EXPECT_EQ(root.fake("nvram").calls().size(), 2u);
}

TEST_F(Special, AStrangerChangesNoOnesState) {
  authenticate();
  // Another MAC address, and the same MAC address from another source address:
  // an authentication without the permit, a close of the permit, a failed permit.
  for (const auto& [conn, from] : {std::pair{kOtherMac, kPcIp}, std::pair{kPcMac, kPcIp + 1}}) {
    EXPECT_EQ(special_pw(12, 0, "adminpw", conn, from), kNoPermit);
    EXPECT_EQ(special(13, 1, "", conn, from), kOk);
    EXPECT_EQ(special_pw(13, 0, "wrong", conn, from), kPassword);
  }
  root.fake("/usr/local/bin/voltry_mkjbod.sh");
  EXPECT_EQ(special(17, 4), kOk) << "permit and authentication of the genuine requester intact";
  // Its own failed authentication ends its own state.
  EXPECT_EQ(special_pw(12, 0, "wrong"), kPassword);
  EXPECT_EQ(special(17, 4), kPassword);
  // Its own close ends the permit.
  EXPECT_EQ(special(13, 1), kOk);
  EXPECT_EQ(special(1, 0), kNoPermit);
  EXPECT_EQ(run_flags() & kRunOneCommand, 0u);
}

TEST_F(Special, DeleteFile) {
  root.write("/var/tmp/victim", "x");
  root.write("/var/tmp/keep", "keep");
  root.mkdir("/var/tmp/folder");
  ASSERT_EQ(symlink(root.path("/var/tmp/keep").c_str(), root.path("/var/tmp/link").c_str()), 0);
  EXPECT_EQ(special(65, 0, "/var/tmp/victim"), kNoPermit);
  EXPECT_TRUE(root.exists("/var/tmp/victim"));
  open_permit();
  EXPECT_EQ(special(65, 0, "/var/tmp/victim"), kOk);
  EXPECT_FALSE(root.exists("/var/tmp/victim"));
  EXPECT_EQ(special(65, 0, "/var/tmp/victim"), kFailed) << "gone already";
  EXPECT_EQ(special(65, 0, "/var/tmp/folder"), kFailed);
  EXPECT_TRUE(root.exists("/var/tmp/folder"));
  EXPECT_EQ(special(65, 0, "/var/tmp/link"), kOk);
  struct stat st {};
  EXPECT_NE(lstat(root.path("/var/tmp/link").c_str(), &st), 0);
  EXPECT_EQ(root.read("/var/tmp/keep"), "keep") << "the link's target stays";
  EXPECT_EQ(special(65, 0, ""), kFailed);
}

TEST_F(Special, Language) {
  root.write("/etc/tavik/info", "hostname=NAS\nlang=english\ncodepage=CP437\n");
  open_permit();
  const struct {
    uint32_t action;
    const char *lang, *cp;
  } cases[] = {{0, "japanese", "CP932"}, {2, "german", "ISO8859_1"}, {1, "english", "CP437"}, {7, "english", "CP437"}};
  for (const auto& c : cases) {
    EXPECT_EQ(special(18, c.action), kOk);
    EXPECT_EQ(root.read("/etc/tavik/info"),
              std::string("hostname=NAS\nlang=") + c.lang + "\ncodepage=" + c.cp + "\n");
  }
  EXPECT_TRUE(root.exists("/www/cgi-bin/top.cgi") || !root.exists("/www/cgi-bin")) << "touched where it can be";
  // An appliance in its emergency mode with the two-step inspection: the boot
  // loader's environment, each setting tried up to three times.
  root.write("/etc/nas_feature", "SUPPORT_2STEP_INSPECTION=on\n");
  root.write("/etc/homarra_emergence", "");
  kt::FakeTool& nvram = root.fake("nvram");
  nvram.action("[ \"$3\" = DEFAULT_CP ] && [ \"$n\" -lt 4 ] && exit 1\n");
  EXPECT_EQ(special(18, 2), kOk);
  std::vector<Args> args;
  for (const kt::Call& c : nvram.calls()) args.push_back(c.args);
  EXPECT_EQ(args, (std::vector<Args>{{"-c", "set", "DEFAULT_LANGUAGE", "german"},
                                     {"-c", "set", "DEFAULT_CP", "ISO8859_1"},
                                     {"-c", "set", "DEFAULT_CP", "ISO8859_1"},
                                     {"-c", "set", "DEFAULT_CP", "ISO8859_1"},
                                     {"-c", "set", "NEED_INITIALIZE", "1"}}));
  nvram.status(2);
  EXPECT_EQ(special(18, 0), 2u << 8) << "the status of the last run";
}

TEST_F(Special, ClockCorrectionSetsUtcThenTheZone) {
  const ClockSeam saved = clock_seam();
  clock_seam() = ClockSeam{fake_now, fake_set};
  kt::FakeTool& zone = root.fake("/usr/local/bin/set_timezone.sh");
  kt::FakeTool& hwclock = root.fake("/sbin/hwclock");
  root.write("/etc/tavik/info", "timezone=0\n");
  auto clock_record = [](std::vector<int16_t> fields) {
    Bytes p(8 + 2 * fields.size(), 0);
    p[0] = 19;
    for (size_t i = 0; i < fields.size(); ++i) kestrun::store_le16(&p[8 + 2 * i], static_cast<uint16_t>(fields[i]));
    return p;
  };
  // 2027-03-04 05:06:07 UTC, zone -3.50.
  const Bytes req = clock_record({7, 6, 5, 4, 3, 2027, 50, 3, -1});
  EXPECT_EQ(result_of({.code = ACP_SPECIAL, .payload = req}), kNoPermit);
  EXPECT_TRUE(zone.calls().empty());
  open_permit();
  setenv("TZ", "UTC", 1);
  tzset();
  g_set_to = -1;
  EXPECT_EQ(result_of({.code = ACP_SPECIAL, .payload = req}), kOk);
  EXPECT_EQ(g_set_to, 1804136767);
  auto calls = zone.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, Args{"0"});
  EXPECT_EQ(calls[1].args, Args{"-3.50"});
  EXPECT_EQ(root.read("/etc/tavik/info"), "timezone=-3.50\n");
  ASSERT_EQ(hwclock.calls().size(), 1u);
  EXPECT_EQ(hwclock.calls()[0].args, Args{"-wl"});
  // 31 April: nothing changes.
  g_set_to = -1;
  EXPECT_EQ(result_of({.code = ACP_SPECIAL, .payload = clock_record({0, 0, 0, 31, 4, 2027, 0, 9, 1})}),
            static_cast<uint32_t>(kErrClockField));
  EXPECT_EQ(g_set_to, -1);
  EXPECT_EQ(zone.calls().size(), 2u);
  clock_seam() = saved;
  unsetenv("TZ");
  tzset();
}

TEST_F(Special, DebugModeGoesToTheConsole) {
  root.write("/dev/console", "");
  EXPECT_EQ(special(14, 0), kNoPermit);
  EXPECT_EQ(run_flags() & kRunDebug, 0u);
  open_permit();
  EXPECT_EQ(special(14, 0), kOk);
  EXPECT_NE(run_flags() & kRunDebug, 0u);
  EXPECT_EQ(special(5, 0), kOk);
  std::fflush(service().debug_file);
  EXPECT_NE(root.read("/dev/console").find("SPECIAL_CMD_BLINKLED\n"), std::string::npos);
  EXPECT_EQ(special(14, 1), kOk);
  EXPECT_EQ(run_flags() & kRunDebug, 0u);
  std::fclose(service().debug_file);
  service().debug_file = nullptr;
  apply_debug_output();
}

// ---- the one-line command ------------------------------------------------------

// As the client sends it: the text length + 12 bytes.
Bytes command_record(const std::string& text, uint32_t type, int64_t len = -1) {
  Bytes p(12 + text.size(), 0);
  kestrun::store_le32(&p[0], static_cast<uint32_t>(len >= 0 ? len : static_cast<int64_t>(text.size())));
  kestrun::store_le32(&p[4], type);
  std::memcpy(&p[8], text.data(), text.size());
  return p;
}

class OneLineCommand : public Special {
 protected:
  // The reply's result and text.
  std::pair<uint32_t, std::string> command(const std::string& text, uint32_t type, MacAddr conn = kPcMac,
                                           uint32_t from = kPcIp, int64_t len = -1) {
    auto f = dispatch({.code = ACP_COMMAND, .payload = command_record(text, type, len), .conn = conn}, from);
    if (f.empty()) {
      // Types 1 to 3 answer when their job has ended.
      FinishJobs(true);
      for (auto& raw : link.frames) f.push_back(Frame{raw});
    }
    if (f.size() != 1) return {0xDEADBEEF, "no reply"};
    const Bytes p = f[0].payload();
    return {f[0].acp().result, p.size() > 8 ? std::string(reinterpret_cast<const char*>(&p[8])) : "?"};
  }
};

TEST_F(OneLineCommand, FourTypes) {
  root.fake("probe").output("probe says\n").status(3);
  // Type 1: run and wait; the words as separate arguments.
  authenticate();
  auto [r1, t1] = command("probe one  two", 1);
  EXPECT_EQ(r1, 3u << 8);
  EXPECT_EQ(t1, "**no message**");
  EXPECT_EQ(root.fake("probe").calls().back().args, (Args{"one", "", "two"}));
  // Type 2: through the shell into a fresh private file, whatever stood there.
  root.write("/var/tmp/elsewhere", "untouched");
  ASSERT_EQ(symlink(root.path("/var/tmp/elsewhere").c_str(), root.path("/var/tmp/onecommand.txt").c_str()), 0);
  authenticate();
  auto [r2, t2] = command("echo to the file; exit 2", 2);
  EXPECT_EQ(r2, 2u << 8);
  EXPECT_EQ(t2, "**no message**");
  EXPECT_EQ(root.read("/var/tmp/onecommand.txt"), "to the file\n");
  EXPECT_EQ(root.read("/var/tmp/elsewhere"), "untouched");
  struct stat st {};
  ASSERT_EQ(lstat(root.path("/var/tmp/onecommand.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Type 3: the output in the reply, cut at 1427 characters.
  authenticate();
  auto [r3, t3] = command("echo hello; echo world", 3);
  EXPECT_EQ(r3, kOk);
  EXPECT_EQ(t3, "hello\nworld\n");
  authenticate();
  auto [r4, t4] = command("yes x | head -c 5000", 3);
  EXPECT_EQ(r4, kOk);
  std::string lines;
  while (lines.size() < 1427) lines += "x\n";
  EXPECT_EQ(t4, lines.substr(0, 1427));
  authenticate();
  EXPECT_EQ(command("true", 3), (std::pair<uint32_t, std::string>{kOk, "**no message**"}));
  // Type 0: in the background; LockChild keeps the next command out until it ends.
  authenticate();
  auto [r0, t0] = command("sleep 0", 0);
  EXPECT_EQ(r0, kFailed);
  const pid_t child = service().LockChild;
  EXPECT_GT(child, 0);
  authenticate();
  EXPECT_EQ(command("echo no", 3).first, kFailed) << "a background command still counts";
  int status = 0;
  waitpid(child, &status, 0);
  service().LockChild = 0;
  authenticate();
  EXPECT_EQ(command("echo yes", 3), (std::pair<uint32_t, std::string>{kOk, "yes\n"}));
}

TEST_F(OneLineCommand, RefusalsRunNothingAndLeaveTheRequesterAlone) {
  root.write("/var/tmp/mark", "");
  const std::string rm = "rm " + root.path("/var/tmp/mark");
  auto refused = [&](std::pair<uint32_t, std::string> r) { return r.first == kFailed && r.second.empty(); };
  // No permit, no authentication.
  EXPECT_TRUE(refused(command(rm, 3)));
  open_permit();
  EXPECT_TRUE(refused(command(rm, 3))) << "permit without authentication";
  EXPECT_EQ(special_pw(12, 0, "wrong"), kPassword);
  EXPECT_TRUE(refused(command(rm, 3))) << "a wrong password";
  authenticate();
  // From another MAC address or another source address: refused, and the
  // genuine requester's authentication is still there.
  EXPECT_TRUE(refused(command(rm, 3, kOtherMac)));
  EXPECT_TRUE(refused(command(rm, 3, kPcMac, kPcIp + 1)));
  // Malformed: a length one more than the text, a type above 3, a length that
  // claims more than arrived (in 64 bits), a length of -1.
  EXPECT_TRUE(root.exists("/var/tmp/mark"));
  EXPECT_TRUE(refused(command(rm, 3, kPcMac, kPcIp, static_cast<int64_t>(rm.size()) + 1)));
  authenticate();
  EXPECT_TRUE(refused(command(rm, 4)));
  for (int64_t len : {int64_t{0xFFFFFFFF}, int64_t{0x7FFFFFFF}, int64_t{4000}}) {
    authenticate();
    EXPECT_TRUE(refused(command(rm, 3, kPcMac, kPcIp, len))) << len;
  }
  EXPECT_TRUE(root.exists("/var/tmp/mark"));
  // Two commands after one authentication: the second is refused.
  authenticate();
  EXPECT_EQ(command(rm, 3).first, kOk);
  EXPECT_FALSE(root.exists("/var/tmp/mark"));
  root.write("/var/tmp/mark", "");
  EXPECT_TRUE(refused(command(rm, 3)));
  EXPECT_TRUE(root.exists("/var/tmp/mark"));
}

TEST(CommandWords, SplitAtEverySpace) {
  EXPECT_EQ(CommandWords("ls -la /tmp"), (Args{"ls", "-la", "/tmp"}));
  EXPECT_EQ(CommandWords("a  b "), (Args{"a", "", "b", ""}));
  EXPECT_TRUE(CommandWords(" ls").empty());
  EXPECT_TRUE(CommandWords("").empty());
  std::string many;
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  const Args w = CommandWords(many);
  ASSERT_EQ(w.size(), 31u);
  EXPECT_EQ(w.back(), "w30");
  EXPECT_EQ(CommandWords(std::string(600, 'x')).front().size(), 512u);
}

// ---- the format and the erase of the saved configuration ---------------------------

TEST_F(Special, FormatAndEraseNeedThePasswordOrAnAuthentication) {
  kt::FakeTool& part = root.fake("/usr/local/bin/create_partition.sh");
  root.write("/boot/conf_save.tgz", "saved");
  auto with_password = [&](uint16_t code, const std::string& pw) {
    Bytes p(40, 0);
    ScramblePassword(&p[8], kPasswordFieldLen, pw.data(), pw.size(), key());
    return result_of({.code = code, .payload = p});
  };
  EXPECT_EQ(with_password(ACP_ERASE_USER, "wrong"), kPassword);
  EXPECT_EQ(with_password(ACP_FORMAT, "wrong"), kPassword);
  EXPECT_TRUE(part.calls().empty());
  // Its repeats carry the refusal, not a success.
  link.frames.clear();
  RepeatFormatReply();
  ASSERT_EQ(link.frames.size(), 1u);
  EXPECT_EQ(Frame{link.frames[0]}.acp().result, kPassword);
  EXPECT_EQ(Frame{link.frames[0]}.acp().command, 0xCC00);
  EXPECT_TRUE(root.exists("/boot/conf_save.tgz"));
  EXPECT_EQ(with_password(ACP_FORMAT, "adminpw"), kOk);
  EXPECT_EQ(part.calls().size(), 1u);
  part.status(1);
  EXPECT_EQ(with_password(ACP_FORMAT, "adminpw"), kFailed);
  // The authenticated requester needs no password, and keeps its state.
  authenticate();
  part.status(0);
  EXPECT_EQ(result_of({.code = ACP_FORMAT, .payload = Bytes(40, 0)}), kOk);
  EXPECT_EQ(result_of({.code = static_cast<uint16_t>(ACP_ERASE_USER | ACP_UNICAST_BIT), .payload = Bytes(40, 0)}),
            kOk);
  EXPECT_FALSE(root.exists("/boot/conf_save.tgz"));
  EXPECT_EQ(result_of({.code = ACP_ERASE_USER, .payload = Bytes(40, 0)}), kOk) << "nothing to erase is no failure";
  EXPECT_EQ(result_of({.code = ACP_ERASE_USER, .payload = Bytes(40, 0)}, kPcIp + 1), kPassword);
  alarm(0);
}

}  // namespace

namespace {

// ---- the sub-commands of the maintenance operations ---------------------------------

TEST_F(Special, MaintenanceOperationsUnderTheirRules) {
  // 66 is open: the checksum of a file (words little-endian, the odd byte low).
  root.write("/var/tmp/sum", std::string("\x01\x02\x03", 3));
  root.write("/var/tmp/empty", "");
  EXPECT_EQ(checksum("/var/tmp/sum"), 0xFDFBu);
  EXPECT_EQ(checksum("/var/tmp/empty"), 65535u);
  EXPECT_EQ(checksum("/var/tmp/none"), 65535u);
  // The others need the permit; 64 and 81 the authenticated state as well.
  root.write("/etc/tavik/diskinfo", "disk1=normal\nusb_disk1=sdc\nusb_disk2=sdd\n");
  for (uint8_t cmd : std::vector<uint8_t>{16, 64, 67, 69, 81}) EXPECT_EQ(special(cmd, 0, "/dev/sdz"), kNoPermit) << int{cmd};
  EXPECT_EQ(root.read("/etc/tavik/diskinfo"), "disk1=normal\nusb_disk1=sdc\nusb_disk2=sdd\n");
  open_permit();
  for (uint8_t cmd : std::vector<uint8_t>{64, 81}) EXPECT_EQ(special(cmd, 0, "/dev/sdz"), kPassword) << int{cmd};
  for (uint32_t action : {1u, 2u, 40u}) EXPECT_EQ(special(16, action, "newpass"), kPassword) << action;
  // The USB disk list: its entries emptied, the other lines kept.
  root.write("/etc/nas_feature", "MAX_USBDISK_NUM=2\n");
  EXPECT_EQ(special(69, 0), kOk);
  EXPECT_EQ(root.read("/etc/tavik/diskinfo"), "disk1=normal\nusb_disk1=\nusb_disk2=\n");
  authenticate();
  EXPECT_EQ(special(64, 2, "/dev/sdz"), kFailed) << "no such test length";
}

}  // namespace

namespace {

TEST_F(Special, InspectionAndFlashEraseRunTheirToolsOnlyWhenAuthenticated) {
  kt::FakeTool& hotplug = root.fake("/etc/hotplug.d/scsi_device/usb-kestrun.hotplug");
  kt::FakeTool& nvram = root.fake("nvram").output("EnableNandBoot=1\n");
  kt::FakeTool& erase = root.fake("flash_eraseall");
  root.write("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00100000 00020000 \"nboot\"\n"
                          "mtd1: 07f00000 00020000 \"nroot\"\n");
  open_permit();
  EXPECT_EQ(special(64, 0, "/dev/kestrun-absent"), kPassword);
  EXPECT_EQ(special(81, 0), kPassword);
  EXPECT_TRUE(hotplug.calls().empty());
  EXPECT_TRUE(nvram.calls().empty());
  EXPECT_TRUE(erase.calls().empty());
  authenticate();
  // A device that is not there: the hotplug script once, then "absent".
  EXPECT_EQ(special(64, 1, "/dev/kestrun-absent"), ACP_RESULT_INSPECTION);
  ASSERT_EQ(hotplug.calls().size(), 1u);
  EXPECT_EQ(hotplug.calls()[0].args, (Args{"localfunc", "make_list"}));
  EXPECT_EQ(special(64, 0, "/dev/../dev/kestrun-absent"), ACP_RESULT_INSPECTION);
  EXPECT_EQ(hotplug.calls().size(), 1u) << "a refused path runs nothing";
  // The flash: NAND booting off, then both partitions.
  EXPECT_EQ(special(81, 0), kOk);
  std::vector<Args> args;
  for (const kt::Call& c : nvram.calls()) args.push_back(c.args);
  EXPECT_EQ(args, (std::vector<Args>{{"-c", "get", "EnableNandBoot"}, {"-c", "set", "EnableNandBoot", "0"}}));
  ASSERT_EQ(erase.calls().size(), 2u);
  EXPECT_EQ(erase.calls()[0].args, Args{"/dev/mtdchar0"});
  EXPECT_EQ(erase.calls()[1].args, Args{"/dev/mtdchar1"});
  // Each failing step has its own result.
  erase.status(1);
  EXPECT_EQ(special(81, 0), 1u);
  nvram.action("[ \"$2\" = set ] && exit 1\n");
  EXPECT_EQ(special(81, 0), 3u);
  EXPECT_TRUE(IsAuthenticatedRequester()) << "not used up";
}

}  // namespace

namespace {

// ---- the password change, judged by the system's own account tool ------------------

std::string g_log;
void capture(int, const char* line, void*) { g_log += line; }

TEST_F(Special, PasswordChangeJudgedByChpasswd) {
  KT_REQUIRE_CHPASSWD();
  constexpr char kOld[] = "adminpw", kNew[] = "New-Secret_2";
  // The judge reads the standard input itself (the line it carries is checked
  // by the setter's own test).
  kt::FakeTool& tool = kt::chpasswd_judge(root);
  g_log.clear();
  kestrun::log_set_sink(capture, nullptr);
  root.write("/tmp/debug.out", "");
  service().debug_file = std::fopen(root.path("/tmp/debug.out").c_str(), "w");
  set_run_flags(kRunDebug);
  open_permit();
  // Refusals first: a wrong current password (action 0), no authentication
  // (another action), an empty or unusable new password.
  EXPECT_EQ(special_pw(16, 0, kNew), kPassword);
  EXPECT_EQ(special_pw(16, 1, kNew), kPassword);
  for (const char* bad : {"", "-dash-first", "with space"}) EXPECT_EQ(special_pw(16, 39, bad), kPassword) << bad;
  EXPECT_TRUE(tool.calls().empty());
  // The reset path: the permit alone. Then the new password authenticates, the old no longer.
  EXPECT_EQ(special_pw(16, 39, kNew), kOk);
  EXPECT_TRUE(kt::password_is(root, "admin", kNew));
  EXPECT_EQ(special_pw(12, 0, kOld), kPassword);
  EXPECT_EQ(special_pw(12, 0, kNew), kOk);
  // Authenticated, any other action changes it back.
  EXPECT_EQ(special_pw(16, 5, kOld), kOk);
  EXPECT_TRUE(kt::password_is(root, "admin", kOld));
  EXPECT_EQ(special_pw(12, 0, kNew), kPassword);
  EXPECT_EQ(special_pw(12, 0, kOld), kOk);
  // No argument, log or debug line carried a password.
  const auto calls = tool.calls();
  EXPECT_EQ(calls.size(), 2u);
  std::fflush(service().debug_file);
  std::string seen = g_log + root.read("/tmp/debug.out");
  for (const kt::Call& c : calls)
    for (const std::string& a : c.args) seen += a + "\n";
  EXPECT_NE(seen.find("execute usermod. user=admin new_pass=\n"), std::string::npos) << seen;
  for (const char* secret : {kOld, kNew, "servpass"}) EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  kestrun::log_set_sink(nullptr, nullptr);
  std::fclose(service().debug_file);
  service().debug_file = nullptr;
}

// The checksum reads in a child: the reply of an ended job goes to its own
// requester as an answer at once would, after others were answered meanwhile;
// while one runs a second is refused and nothing else changes.
TEST_F(Special, ChecksumRunsOffTheLoopOneAtATime) {
  root.write("/var/tmp/sum", std::string("\x01\x02\x03", 3));
  const Dgram sum{.code = ACP_SPECIAL, .dest = link.mac, .payload = record(66, 0, "", 0, "/var/tmp/sum")};
  EXPECT_TRUE(dispatch(sum).empty());
  // Another requester is answered while the job runs.
  link.arp[kPcIp + 1] = kOtherMac;
  EXPECT_EQ(dispatch({.code = ACP_PING | ACP_UNICAST_BIT, .conn = kOtherMac}, kPcIp + 1).size(), 1u);
  link.frames.clear();
  FinishJobs(true);
  ASSERT_EQ(link.frames.size(), 1u);
  const Frame deferred{link.frames[0]};
  // What sub-command 9 (answered at once) gives the same requester, but for the result.
  auto at_once = dispatch({.code = ACP_SPECIAL, .dest = link.mac, .payload = record(9, 0, "", 0, "/var/tmp/sum")});
  ASSERT_EQ(at_once.size(), 1u);
  EXPECT_EQ(deferred.acp().result, 0xFDFBu);
  EXPECT_EQ(deferred.acp().command, 0xC0A0);
  EXPECT_EQ(deferred.acp().destination_id, kPcMac);
  EXPECT_EQ(deferred.ip_dst(), kPcIp);
  EXPECT_EQ(deferred.eth_dst(), kPcMac);
  EXPECT_EQ(deferred.dport(), at_once[0].dport());
  EXPECT_EQ(Bytes(deferred.raw.begin() + 42 + 32, deferred.raw.end()), Bytes(at_once[0].raw.begin() + 42 + 32, at_once[0].raw.end()));
  EXPECT_EQ(deferred.raw.size(), at_once[0].raw.size());

  // A file that takes long (2 TiB, sparse): a second checksum is refused meanwhile.
  const std::string big = root.path("/var/tmp/big");
  root.write("/var/tmp/big", "");
  ASSERT_EQ(truncate(big.c_str(), off_t{2} << 40), 0);
  EXPECT_TRUE(dispatch({.code = ACP_SPECIAL, .payload = record(66, 0, "", 0, "/var/tmp/big")}).empty());
  EXPECT_EQ(special(66, 0, "/var/tmp/sum"), kPassword);
  EXPECT_EQ(special(9, 0), kOk) << "everything else goes on";
  KillJobs();
  EXPECT_EQ(checksum("/var/tmp/sum"), 0xFDFBu) << "the next one runs once the first has gone";
}

}  // namespace

namespace {

// ---- the permit's idle end and the pause after wrong passwords -------------------------

// The permit ends once it has gone unused for ten minutes, and with it the
// holder's authentication; only a request it grants keeps it alive.
TEST_F(Special, APermitUnusedForTenMinutesEnds) {
  root.fake("/sbin/reboot");
  root.fake("/usr/local/bin/imhere.sh");
  authenticate();
  later(kPermitIdleLimit - 1);
  EXPECT_EQ(special(1, 0), kOk) << "used before the end: the ten minutes begin again";
  later(kPermitIdleLimit - 1);
  EXPECT_EQ(special(1, 0), kOk);
  EXPECT_TRUE(IsAuthenticatedRequester());
  // Requests that do not need the permit, and refused ones, are no use of it.
  later(300);
  EXPECT_EQ(special(5, 0), kOk);
  EXPECT_EQ(special(1, 0, "", kOtherMac), kNoPermit);
  later(kPermitIdleLimit - 300);
  EXPECT_EQ(special(1, 0), kNoPermit) << "ten minutes after its last use";
  EXPECT_FALSE(IsAuthenticatedRequester()) << "ended with the permit";
  EXPECT_EQ(root.fake("/sbin/reboot").calls().size(), 2u);
  // Opened again, it serves again.
  authenticate();
  EXPECT_EQ(special(1, 0), kOk);
}

// Five wrong passwords from one MAC address within a minute stop its password
// checks for 30 seconds, whichever check counted them; other senders go on.
TEST_F(Special, FiveWrongPasswordsPauseThatSenderForThirtySeconds) {
  root.fake("/usr/local/bin/create_partition.sh");
  auto format = [&](const std::string& pw, MacAddr conn = kPcMac) {
    Bytes p(40, 0);
    ScramblePassword(&p[8], kPasswordFieldLen, pw.data(), pw.size(), key(conn));
    return result_of({.code = ACP_FORMAT, .payload = p, .conn = conn});
  };
  for (int i = 0; i < 2; ++i) EXPECT_EQ(special_pw(13, 0, "guess" + std::to_string(i)), kPassword);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(format("guess" + std::to_string(i)), kPassword);
  // Paused: right passwords are refused unchecked, for the permit as for a format.
  EXPECT_EQ(special_pw(13, 0, "servpass"), kPassword);
  EXPECT_EQ(format("adminpw"), kPassword);
  EXPECT_TRUE(root.fake("/usr/local/bin/create_partition.sh").calls().empty());
  EXPECT_EQ(format("adminpw", kOtherMac), kOk) << "another sender is not paused";
  later(kGuessPause - 1);
  EXPECT_EQ(special_pw(13, 0, "servpass"), kPassword);
  later(1);
  EXPECT_EQ(special_pw(13, 0, "servpass"), kOk) << "30 seconds on";
  EXPECT_EQ(format("adminpw"), kOk);
}

}  // namespace

namespace {

// The authentication is made within a permit and ends with it: once the
// holder closed the permit, or it moved, a host taking over the holder's
// addresses cannot format without the password.
TEST_F(Special, ClosingOrMovingThePermitEndsTheAuthentication) {
  root.fake("/usr/local/bin/create_partition.sh");
  auto format_unchecked = [&] { return result_of({.code = ACP_FORMAT, .payload = Bytes(40, 0)}); };
  authenticate();
  ASSERT_TRUE(IsAuthenticatedRequester());
  EXPECT_EQ(special(13, 1), kOk);
  EXPECT_FALSE(IsAuthenticatedRequester());
  EXPECT_EQ(format_unchecked(), kPassword);

  authenticate();
  open_permit(kOtherMac, kPcIp + 1);
  EXPECT_EQ(format_unchecked(), kPassword);
  EXPECT_TRUE(root.fake("/usr/local/bin/create_partition.sh").calls().empty());
}

}  // namespace
