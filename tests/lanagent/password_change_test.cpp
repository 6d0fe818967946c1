// The administrator password change of ACP_SPECIAL judged by the system's own
// account tool: the real chpasswd rewrites the tree's shadow file, and the
// daemon's password check then takes the new password and refuses the old.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chpasswd_fixture.h"
#include "datagram.h"
#include "fake_link.h"
#include "harness.h"
#include "kestrun/base/log.h"
#include "protocol/auth.h"
#include "protocol/scramble.h"
#include "service/state.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace lanagent;
using namespace lanagent_test;

constexpr char kOld[] = "Old-Secret1";
constexpr char kNew[] = "New-Secret_2";

std::string hash_of(const std::string& password) {
  kt::RunResult r = kt::run({"openssl", "passwd", "-6", "-stdin"}, {}, &password);
  return r.out.substr(0, r.out.find('\n'));
}

std::string g_log;
void capture(int, const char* line, void*) { g_log += line; }

class PasswordChange : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_CHPASSWD();
    root.appliance();
    root.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nadmin:x:52:52:admin:/home:/bin/sh\n");
    root.write("/etc/shadow", "root:*:19000:0:99999:7:::\nadmin:" + hash_of(kOld) + ":19000:0:99999:7:::\n", 0600);
    root.write(kServicePasswordFile, hash_of("servpass") + "\n", 0600);
    root.write("/.clock", "1800000000\n");
    setenv("KESTRUN_CLOCK_FILE", root.path("/.clock").c_str(), 1);
    old_path_ = std::getenv("PATH");
    setenv("PATH", (root.fakebin() + ":" + old_path_).c_str(), 1);
    link.arp[kPcIp] = kPcMac;
    ResetAuthState();
    g_log.clear();
    kestrun::log_set_sink(capture, nullptr);
    root.write("/tmp/debug.out", "");
    debug_out_ = std::fopen(root.path("/tmp/debug.out").c_str(), "w");
    service().debug_file = debug_out_;
    set_run_flags(kRunDebug);
  }
  void TearDown() override {
    if (old_path_.empty()) return;
    service().debug_file = nullptr;
    set_run_flags(0);
    if (debug_out_ != nullptr) std::fclose(debug_out_);
    kestrun::log_set_sink(nullptr, nullptr);
    unsetenv("KESTRUN_CLOCK_FILE");
    setenv("PATH", old_path_.c_str(), 1);
    ResetAuthState();
  }
  uint32_t special(uint8_t cmd, uint32_t action, const std::string& password) {
    auto f = lanagent_test::dispatch(link, wire({.code = ACP_DISCOVER}));
    const Bytes reply = f.empty() ? Bytes{} : f[0].payload();
    const uint32_t key = DecodeACPHReply(reply.data(), reply.size()).key;
    Bytes p(ACPSpecial::kSize, 0);
    p[0] = cmd;
    kestrun::store_le32(&p[4], action);
    ScramblePassword(&p[8], kPasswordFieldLen, password.data(), password.size(), key);
    f = lanagent_test::dispatch(link, wire({.code = ACP_SPECIAL, .payload = p}));
    return f.size() == 1 ? f[0].acp().result : 0xDEADBEEF;
  }

  kt::SimRoot root;
  kt::SimRoot::Use use_root{root};
  FakeLink link;
  UseLink use_link{link};
  std::string old_path_;
  FILE* debug_out_ = nullptr;
};

TEST_F(PasswordChange, NewPasswordAuthenticatesTheOldNoLonger) {
  // The judge reads the standard input itself (the line it carries is checked
  // by the setter's own test).
  kt::FakeTool& tool = kt::chpasswd_judge(root);
  ASSERT_EQ(special(13, 0, "servpass"), ACP_RESULT_OK);
  // Refusals first: a wrong current password (action 0), no authentication
  // (another action), an empty or unusable new password.
  EXPECT_EQ(special(16, 0, kNew), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special(16, 1, kNew), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special(16, 39, ""), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special(16, 39, "-dash-first"), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special(16, 39, "with space"), ACP_RESULT_PASSWORD);
  EXPECT_TRUE(tool.calls().empty());
  // The reset path: the permit alone.
  EXPECT_EQ(special(16, 39, kNew), ACP_RESULT_OK);
  EXPECT_TRUE(kt::password_is(root, "admin", kNew));
  EXPECT_EQ(special(12, 0, kOld), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special(12, 0, kNew), ACP_RESULT_OK);
  // Authenticated, any other action changes it back.
  EXPECT_EQ(special(16, 5, kOld), ACP_RESULT_OK);
  EXPECT_TRUE(kt::password_is(root, "admin", kOld));
  EXPECT_EQ(special(12, 0, kNew), ACP_RESULT_PASSWORD);
  EXPECT_EQ(special(12, 0, kOld), ACP_RESULT_OK);
  // Only standard input carried the passwords; no argument, log or debug line did.
  const auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 2u);
  std::string seen = g_log;
  std::fflush(debug_out_);
  seen += root.read("/tmp/debug.out");
  for (const kt::Call& c : calls)
    for (const std::string& a : c.args) seen += a + "\n";
  EXPECT_NE(seen.find("execute usermod. user=admin new_pass=\n"), std::string::npos) << seen;
  for (const char* secret : {kOld, kNew, "servpass"}) EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
}

}  // namespace
