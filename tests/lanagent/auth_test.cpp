// Authentication pieces in-process: the scrambler, the key list, the password
// checks against fixture account databases, and the records of ACP_SPECIAL,
// the changes and the interface replies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/bytes.h"
#include "protocol/acp.h"
#include "protocol/auth.h"
#include "protocol/byte_order.h"
#include "protocol/scramble.h"

namespace {

using namespace lanagent;
using Bytes = std::vector<uint8_t>;

std::string descrambled(const uint8_t* field, size_t len, uint32_t key) {
  char out[kClearPasswordBuffer];
  DescramblePassword(out, field, len, key);
  return out;
}

Bytes field_of(const std::string& password, uint32_t key) {
  Bytes f(kPasswordFieldLen, 0);
  EXPECT_GT(ScramblePassword(f.data(), f.size(), password.data(), password.size(), key), 0u);
  return f;
}

// ---- scrambling ---------------------------------------------------------------------

TEST(Scramble, KeyStateAndAWorkedBlock) {
  EXPECT_EQ(KeyState(0x04030201), (ScrambleState{1, 2, 3, 4, 5, 2, 3, 0x14}));
  EXPECT_EQ(KeyState(0), ScrambleState{}) << "key 0: an all-zero state";
  // "ABCDEFGH" with key 0, worked through the rounds by hand.
  const uint8_t in[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  uint8_t out[8];
  ScrambleBlock(in, out, 0);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x41, 0x02, 0x45, 0x00, 0x08, 0x46, 0x06, 0x42}));
}

TEST(Scramble, EveryBlockComesBackWithItsKey) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    uint8_t in[8], mid[8], back[8];
    for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
    const uint32_t key = i == 0 ? 0 : static_cast<uint32_t>(rng());
    ScrambleBlock(in, mid, key);
    DescrambleBlock(mid, back, key);
    ASSERT_EQ(Bytes(in, in + 8), Bytes(back, back + 8)) << "key " << key;
  }
}

TEST(Scramble, PasswordsInBlocksOfEight) {
  const uint32_t key = 0x9E3779B9;
  uint8_t f[kPasswordFieldLen] = {};
  EXPECT_EQ(ScramblePassword(f, sizeof f, "abcdefgh", 8, key), 8u);
  EXPECT_EQ(ScramblePassword(f, sizeof f, "", 0, key), 8u) << "at least one block";
  std::memset(f, 0, sizeof f);
  ASSERT_EQ(ScramblePassword(f, sizeof f, "abcdefghi", 9, key), 16u);
  uint8_t second[8];
  DescrambleBlock(f + 8, second, key);
  EXPECT_EQ(Bytes(second, second + 8), (Bytes{'i', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ScramblePassword(f, 16, "0123456789abcdefX", 17, key), 0u) << "does not fit";

  for (const std::string pw : {"", "a", "abcdefgh", "abcdefghi", "a-rather-long-pass-of-32-chars!!"})
    EXPECT_EQ(descrambled(field_of(pw, key).data(), kPasswordFieldLen, key), pw);
  // With the wrong key the text is something else.
  EXPECT_NE(descrambled(field_of("abcdefgh", key).data(), kPasswordFieldLen, key + 1), "abcdefgh");
}

TEST(Scramble, AZeroByteInsideAScrambledBlockDoesNotCutThePassword) {
  // A key whose first scrambled block holds a zero byte: counting blocks by the
  // field's text length would stop there and lose the second block.
  const std::string pw = "twelve-chars";
  uint32_t key = 1;
  Bytes f;
  for (;; ++key) {
    f = field_of(pw, key);
    if (std::find(f.begin(), f.begin() + 7, 0) != f.begin() + 7) break;
  }
  EXPECT_EQ(descrambled(f.data(), f.size(), key), pw) << "key " << key;
  // An all-zero first block is no password at all.
  EXPECT_EQ(descrambled(Bytes(32, 0).data(), 32, key), "");
}

// ---- the key list -----------------------------------------------------------------

TEST(ConnectionKeys, ThirtyMinutesFromCreationNotRenewedByUse) {
  ConnectionKeyList keys;
  const MacAddr pc{2, 0, 0, 0, 0, 0x10};
  const int64_t t0 = 1'800'000'000;
  EXPECT_EQ(keys.get(pc, t0), 0u);
  const uint32_t k = keys.make(pc, t0);
  EXPECT_NE(k, 0u);
  EXPECT_EQ(keys.make(pc, t0 + 29 * 60), k) << "29 minutes later: the same key";
  EXPECT_EQ(keys.get(pc, t0 + 1799), k);
  EXPECT_EQ(keys.get(pc, t0 + 1800), 0u) << "30 minutes after it was made";
  const uint32_t k2 = keys.make(pc, t0 + 1800);
  EXPECT_NE(k2, 0u);
  EXPECT_EQ(keys.get(pc, t0 + 1000), 0u) << "a clock set back drops every key";
  EXPECT_EQ(keys.size(), 0u);
}

TEST(ConnectionKeys, AFloodOfMacAddressesKeepsTheListBounded) {
  ConnectionKeyList keys;
  const int64_t now = 1'800'000'000;
  auto mac = [](uint32_t i) {
    return MacAddr{0x02, 0x66, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                   static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  };
  std::vector<uint32_t> made;
  for (uint32_t i = 0; i < 5000; ++i) made.push_back(keys.make(mac(i), now));
  EXPECT_EQ(keys.size(), kMaxConnectionKeys);
  EXPECT_EQ(keys.get(mac(0), now), 0u) << "the oldest went first";
  EXPECT_EQ(keys.get(mac(4999 - kMaxConnectionKeys), now), 0u);
  EXPECT_EQ(keys.get(mac(5000 - kMaxConnectionKeys), now), made[5000 - kMaxConnectionKeys]);
  EXPECT_EQ(keys.get(mac(4999), now), made[4999]);
  EXPECT_EQ(std::count(made.begin(), made.end(), 0u), 0);
}

// ---- wrong passwords ----------------------------------------------------------------

MacAddr flood_mac(uint32_t i) {
  return MacAddr{0x02, 0x67, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                 static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

TEST(GuessLimit, FiveWrongWithinAMinutePauseThatAddressForThirtySeconds) {
  GuessLimit limit;
  const MacAddr pc{2, 0, 0, 0, 0, 0x10}, other{2, 0, 0, 0, 0, 0x11};
  const int64_t t0 = 1'800'000'000;
  // Four within a minute, then the oldest falls out of the window: no pause.
  for (int64_t t : {t0, t0 + 10, t0 + 20, t0 + 30}) limit.wrong(pc, t);
  limit.wrong(pc, t0 + 60);
  EXPECT_FALSE(limit.paused(pc, t0 + 60)) << "the first failure is a minute old";
  // The fifth within a minute pauses this address only.
  limit.wrong(pc, t0 + 61);
  EXPECT_TRUE(limit.paused(pc, t0 + 61));
  EXPECT_TRUE(limit.paused(pc, t0 + 90));
  EXPECT_FALSE(limit.paused(other, t0 + 61));
  EXPECT_FALSE(limit.paused(pc, t0 + 91)) << "30 seconds later";
  // The count began again with the pause: one more failure does not pause.
  limit.wrong(pc, t0 + 92);
  EXPECT_FALSE(limit.paused(pc, t0 + 92));
  // A clock set back ends a pause rather than stretching it.
  for (int i = 0; i < 4; ++i) limit.wrong(pc, t0 + 93);
  EXPECT_TRUE(limit.paused(pc, t0 + 93));
  EXPECT_FALSE(limit.paused(pc, t0));
}

TEST(GuessLimit, AFloodOfMadeUpAddressesStaysBoundedAndFreesNoPause) {
  GuessLimit limit;
  const MacAddr guesser{2, 0, 0, 0, 0, 0x10};
  const int64_t now = 1'800'000'000;
  for (size_t i = 0; i < kGuessLimit; ++i) limit.wrong(guesser, now);
  ASSERT_TRUE(limit.paused(guesser, now));
  for (uint32_t i = 0; i < 5000; ++i) limit.wrong(flood_mac(i), now + 1);
  EXPECT_EQ(limit.size(), kMaxGuessEntries);
  EXPECT_TRUE(limit.paused(guesser, now + 1)) << "pushed out by the flood";
  // Addresses that pause themselves fill the table; the oldest pause goes first.
  for (uint32_t i = 0; i < 2 * kMaxGuessEntries; ++i)
    for (size_t n = 0; n < kGuessLimit; ++n) limit.wrong(flood_mac(100000 + i), now + 2);
  EXPECT_EQ(limit.size(), kMaxGuessEntries);
  EXPECT_TRUE(limit.paused(flood_mac(100000 + 2 * kMaxGuessEntries - 1), now + 2));
}

// ---- password checks ----------------------------------------------------------------

class Passwords : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.write("/etc/passwd",
               "root:x:0:0:root:/root:/bin/sh\n"
               "nasadmin:x:52:52:Administrator:/home:/bin/false\n"
               "direct:" + kt::password_hash("in-passwd") + ":60:60::/home:/bin/false\n"
               "nohash:x:61:61::/home:/bin/false\n"
               "empty::62:62::/home:/bin/false\n"
               "locked:x:63:63::/home:/bin/false\n");
    root.write("/etc/shadow",
               "nasadmin:" + kt::password_hash("s3cret-admin") + ":19000:0:99999:7:::\nlocked:!:19000::::::\n", 0600);
  }
  kt::SimRoot root;
};

TEST_F(Passwords, AccountDatabases) {
  auto use = root.use();
  struct Case {
    const char* user;
    const char* password;
    int result;
  } cases[] = {
      {"nasadmin", "s3cret-admin", 0}, {"nasadmin", "s3cret-admiN", -1}, {"nasadmin", "", -1},
      {"direct", "in-passwd", 0},      {"direct", "x", -1},              {"nohash", "x", -1},
      {"empty", "", -1},               {"locked", "", -1},                {"nobody-here", "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPassword_NEW(c.user, c.password), c.result) << c.user;
  // The administrator is whoever has UID 52.
  EXPECT_EQ(CheckAdminPassword("s3cret-admin"), 0);
  EXPECT_EQ(CheckAdminPassword("admin"), -1);
}

TEST_F(Passwords, ServicePasswordIsAHashInAnOwnerOnlyFile) {
  auto use = root.use();
  EXPECT_EQ(CheckServicePassword("servpass"), -1) << "no setting: no permit";
  root.write(kServicePasswordFile, kt::password_hash("servpass") + "\n", 0600);
  EXPECT_EQ(CheckServicePassword("servpass"), 0);
  EXPECT_EQ(CheckServicePassword("servpassword"), 0) << "eight characters are compared";
  EXPECT_EQ(CheckServicePassword("servpas"), -1);
  chmod(root.path(kServicePasswordFile).c_str(), 0640);
  EXPECT_EQ(CheckServicePassword("servpass"), -1) << "readable by others: ignored";
  chmod(root.path(kServicePasswordFile).c_str(), 0600);
  root.write("/etc/real.passwd", kt::password_hash("servpass"), 0600);
  root.remove(kServicePasswordFile);
  ASSERT_EQ(symlink(root.path("/etc/real.passwd").c_str(), root.path(kServicePasswordFile).c_str()), 0);
  EXPECT_EQ(CheckServicePassword("servpass"), -1) << "never through a symlink";
}

TEST(PasswordCharacters, WebPasswordRule) {
  struct Case {
    std::string text;
    int result;
  } cases[] = {{"a-b_c", 0}, {"", 0}, {"Abc123", 0}, {"-abc", -1}, {"_abc", -1}, {"a b", -1},
               {std::string(33, 'x'), 0}, {std::string(34, 'x'), -1}, {"p\xe4ss", -1}};
  for (const Case& c : cases) EXPECT_EQ(ApsPasswdCharCheck(c.text.c_str()), c.result) << c.text;
}

// ---- records --------------------------------------------------------------------------

Bytes swapped(uint16_t code, const Bytes& payload) {
  Bytes b(32 + payload.size());
  ACPHeader h;
  h.command = code;
  h.option_size = static_cast<uint16_t>(payload.size());
  EncodeAcpHeader(h, b.data());
  std::copy(payload.begin(), payload.end(), b.begin() + 32);
  SwapAcpFields(b.data(), b.size(), kSwapForSend);
  return Bytes(b.begin() + 32, b.end());
}

TEST(Records, SpecialCommandRecord) {
  ACPSpecial s;
  s.cmd = SPECIAL_CMD_EN_ONECMD;
  s.action = 1;
  s.data = Bytes(40, 0xAB);  // cut to its 32 bytes
  Bytes b(ACPSpecial::kSize);
  EncodeACPSpecial(s, b.data());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 9), (Bytes{13, 0, 0, 0, 1, 0, 0, 0, 0xAB}));
  EXPECT_EQ(b.back(), 0xAB);
  const ACPSpecial back = DecodeACPSpecial(b.data(), 12);
  EXPECT_EQ(back.cmd, 13);
  EXPECT_EQ(back.action, 1u);
  const auto field = back.password_field();
  EXPECT_EQ(field[3], 0xAB);
  EXPECT_EQ(field[4], 0) << "a short payload's missing bytes read as zero";
  EXPECT_EQ(DecodeACPSpecial(b.data(), 2).action, 0u);
}

TEST(Records, ChangeIpOnTheWire) {
  // The system's own client: 116 bytes, DHCP flag and the address bit.
  ACPChangeIp r;
  r.flag = static_cast<uint16_t>(FLAG_DHCP);
  r.change_mask = ACPChangeIp::kChangeAddress;
  Bytes b(ACPChangeIp::kSize);
  EncodeACPChangeIp(r, b.data());
  Bytes want(116, 0);
  want[0] = 1;
  want[12] = 1;
  EXPECT_EQ(b, want);

  r.ip = 0xC0A8010A;
  r.mask = 0xFFFFFF00;
  r.gateway = 0xC0A80101;
  r.hostname = "NAS-ONE";
  r.group = "WORKGROUP";
  r.time = {2024, 2, 29, 23, 59, 58};
  r.time_zone = -540;
  EncodeACPChangeIp(r, b.data());
  const Bytes w = swapped(ACP_CHANGE_IP, b);
  EXPECT_EQ(Bytes(w.begin() + 16, w.begin() + 24), (Bytes{10, 1, 168, 192, 0, 255, 255, 255}));
  EXPECT_EQ(Bytes(w.begin() + 88, w.begin() + 92), (Bytes{1, 1, 168, 192}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[24])), "NAS-ONE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[41])), "WORKGROUP");
  EXPECT_EQ(kestrun::load_le16(&w[76]), 2024);
  EXPECT_EQ(static_cast<int32_t>(kestrun::load_le32(&w[108])), -540);

  Bytes received = swapped(ACP_CHANGE_IP, w);  // the receiver's swap
  const ACPChangeIp back = DecodeACPChangeIp(received.data(), ACPChangeIp::kExpectedSize);
  EXPECT_EQ(back.ip, r.ip);
  EXPECT_EQ(back.gateway, r.gateway);
  EXPECT_EQ(back.hostname, "NAS-ONE");
  EXPECT_EQ(back.time[5], 58);
  EXPECT_EQ(back.time_zone, -540);
  EXPECT_EQ(DecodeACPChangeIp(received.data(), 20).hostname, "") << "missing bytes read as zero";
}

TEST(Records, InterfaceSettingsOnTheWire) {
  ACPChangeIpIfSet r;
  r.flag = 0;
  r.change_mask = FLAG_CHANGE_IP | FLAG_CHANGE_DNS1;
  r.ifname = "eth1";
  r.ip = 0x0A000005;
  r.mask = 0xFF000000;
  r.dns1 = 0x08080808;
  r.enable = ACPChangeIpIfSet::kEnable;
  Bytes b(ACPChangeIpIfSet::kSize);
  EncodeACPChangeIpIfSet(r, b.data());
  const Bytes w = swapped(ACP_CHANGE_IPIFSET, b);
  EXPECT_EQ(kestrun::load_le32(&w[4]), 0x201u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[8])), "eth1");
  EXPECT_EQ(Bytes(w.begin() + 24, w.begin() + 28), (Bytes{5, 0, 0, 10}));
  EXPECT_EQ(kestrun::load_le16(&w[36]), 2);
  const Bytes back_bytes = swapped(ACP_CHANGE_IPIFSET, w);
  const ACPChangeIpIfSet back = DecodeACPChangeIpIfSet(back_bytes.data(), back_bytes.size());
  EXPECT_EQ(back.ip, r.ip);
  EXPECT_EQ(back.dns1, r.dns1);
  EXPECT_EQ(back.ifname, "eth1");
}

TEST(Records, InterfaceRepliesOnTheWire) {
  ACPGetIfInfoReply list;
  list.names = {"lo", "eth0", "eth1"};
  list.len = static_cast<uint16_t>(ACPGetIfInfoReply::size_for(3));
  list.if_count = 3;
  const Bytes lw = swapped(acp_reply_code(ACP_GET_IFINFO), EncodeACPGetIfInfoReply(list));
  ASSERT_EQ(lw.size(), 112u);
  EXPECT_EQ(Bytes(lw.begin(), lw.begin() + 7), (Bytes{0, 1, 0, 0, 0, 112, 3}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lw[80])), "eth0");
  const Bytes lr = swapped(acp_reply_code(ACP_GET_IFINFO), lw);
  EXPECT_EQ(DecodeACPGetIfInfoReply(lr.data(), lr.size()).names, list.names);
  EXPECT_EQ(DecodeACPGetIfInfoReply(lr.data(), 90).names.size(), 1u) << "only the names present";

  ACPGetIfInfoDetailReply d;
  d.name = "eth0";
  d.mac = {2, 0, 0, 0, 0, 1};
  d.flags = ACPGetIfInfoDetailReply::kFlagEnabled;
  d.entries = {{ACPIfAddressEntry::kFamilyIPv4, ACPIfAddressEntry::kMethodDhcp, 0xC0A8010A, 0xFFFFFF00}};
  Bytes db(ACPGetIfInfoDetailReply::kSize);
  EncodeACPGetIfInfoDetailReply(d, db.data());
  const Bytes dw = swapped(acp_reply_code(ACP_GET_IFINFO_DETAIL), db);
  EXPECT_EQ(Bytes(dw.begin(), dw.begin() + 12), (Bytes{0, 1, 0, 1, 1, 0, 0, 0, 0, 0x98, 0, 0}));
  EXPECT_EQ(Bytes(dw.begin() + 64, dw.begin() + 72), (Bytes{1, 2, 0, 0, 10, 1, 168, 192}));
  EXPECT_EQ(Bytes(dw.begin() + 84, dw.begin() + 88), (Bytes{0, 255, 255, 255}));
  const Bytes dr = swapped(acp_reply_code(ACP_GET_IFINFO_DETAIL), dw);
  const ACPGetIfInfoDetailReply back = DecodeACPGetIfInfoDetailReply(dr.data(), dr.size());
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].addr, 0xC0A8010Au);
  EXPECT_EQ(back.len, 152);
  EXPECT_EQ(back.name, "eth0");
  EXPECT_TRUE(DecodeACPGetIfInfoDetailReply(dr.data(), 100).entries.empty()) << "an entry cut off is not read";
}

}  // namespace
