// The status replies in-process: a simulated root, the fake link, requests built
// field by field, and the tests' own decoders of the replies.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datagram.h"
#include "fake_link.h"
#include "harness.h"
#include "kestrun/base/bytes.h"
#include "protocol/auth.h"
#include "protocol/scramble.h"
#include "service/dispatch.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace status_test {

using namespace lanagent;
using namespace lanagent_test;

constexpr char kServicePassword[] = "servpass";
constexpr int64_t kNow = 1800000000;  // 2027/01/15 08:00:00 UTC

inline std::string text_at(const Bytes& p, size_t at, size_t max) {
  if (at >= p.size()) return "";
  const char* c = reinterpret_cast<const char*>(p.data() + at);
  return std::string(c, strnlen(c, std::min(max, p.size() - at)));
}

// A feature request: len, key from byte 8, value from byte 72 with its terminator
// and three more zero bytes.
inline Bytes feature_payload(const std::string& key, const std::string& value, long claimed_len = -1) {
  Bytes p(76 + value.size(), 0);
  kestrun::store_le32(p.data(), static_cast<uint32_t>(claimed_len >= 0 ? claimed_len : static_cast<long>(value.size())));
  std::copy(key.begin(), key.end(), p.begin() + 8);
  std::copy(value.begin(), value.end(), p.begin() + 72);
  return p;
}

struct FeatureReply {
  uint32_t result = 0;
  size_t size = 0;
  uint32_t len = 0;
  std::string key, msg;
};

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.write("/etc/tavik/info", "workingmode=0\n");
    root.write(kServicePasswordFile, kt::password_hash(kServicePassword) + "\n", 0600);
    root.write("/.clock", std::to_string(kNow) + "\n");
    setenv("KESTRUN_CLOCK_FILE", root.path("/.clock").c_str(), 1);
    link.arp[kPcIp] = kPcMac;
    ResetAuthState();
  }
  void TearDown() override {
    unsetenv("KESTRUN_CLOCK_FILE");
    ResetAuthState();
  }

  std::vector<Frame> send(const Dgram& d) { return lanagent_test::dispatch(link, wire(d)); }
  Frame one(const Dgram& d) {
    auto f = send(d);
    EXPECT_EQ(f.size(), 1u) << std::hex << d.code;
    return f.empty() ? Frame{Bytes(42 + 32, 0)} : f[0];
  }

  // Opens the one-command permit for the PC.
  void permit() {
    const uint32_t key = MakeConnectionKey(kPcMac);
    Bytes p(ACPSpecial::kSize, 0);
    p[0] = SPECIAL_CMD_EN_ONECMD;
    ScramblePassword(&p[8], kPasswordFieldLen, kServicePassword, sizeof kServicePassword - 1, key);
    ASSERT_EQ(one({.code = ACP_SPECIAL, .payload = p}).acp().result, 0u);
  }

  FeatureReply feature(uint16_t code, const std::string& key, const std::string& value = "", long claimed = -1,
                       long length = -1) {
    Dgram d{.code = code, .payload = feature_payload(key, value, claimed)};
    if (length >= 0) d.length = length;
    const Frame f = one(d);
    const Bytes p = f.payload();
    FeatureReply r;
    r.result = f.acp().result;
    r.size = p.size();
    if (p.size() >= 4) r.len = kestrun::load_le32(p.data());
    r.key = text_at(p, 8, 64);
    r.msg = text_at(p, 72, p.size());
    return r;
  }

  kt::SimRoot root;
  kt::SimRoot::Use use_root{root};
  FakeLink link;
  UseLink use_link{link};
};

}  // namespace status_test
