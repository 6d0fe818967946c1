// The PC list's rules, the signal pattern, the sender's waits and the sleep
// timer's crontab fields and power-on periods.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "pclist.h"
#include "sleepwarden.h"
#include "swlog.h"
#include "timerplan.h"
#include "wakecast.h"
#include "wakepacket.h"

namespace {

using namespace sleepwarden;

PcEntry ipv4(const char* addr, uint32_t timeout, uint32_t flags) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(40000);
  inet_pton(AF_INET, addr, &sin.sin_addr);
  PcEntry e = entry_from_sockaddr(reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  e.timeout = timeout;
  e.flags = flags;
  return e;
}

std::vector<std::string>* g_log = nullptr;
void keep(int, const std::string& text, void*) {
  if (g_log != nullptr) g_log->push_back(text);
}

class PcListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    log_configure(false, false);
    log_set_hook(keep, nullptr);
  }
  void TearDown() override {
    log_set_hook(nullptr, nullptr);
    g_log = nullptr;
  }
  std::vector<std::string> log;
};

TEST_F(PcListTest, RecordIsOneHundredThirtySixBytes) {
  PcEntry e = ipv4("192.0.2.5", 600, 3);
  auto rec = encode_entry(e);
  static_assert(std::tuple_size_v<decltype(rec)> == 136);
  EXPECT_EQ(rec[4], 192);
  EXPECT_EQ(rec[7], 5);
  PcEntry back = decode_entry(rec.data());
  EXPECT_EQ(back.timeout, 600u);
  EXPECT_EQ(back.flags, 3u);
  EXPECT_TRUE(same_address(back, ipv4("192.0.2.5", 0, 0)));
  EXPECT_FALSE(same_address(back, ipv4("192.0.2.6", 0, 0)));
  EXPECT_EQ(entry_address(back), "192.0.2.5");
}

TEST_F(PcListTest, UpdateRule) {
  struct Case {
    const char* what;
    bool dynamic_ok;
    std::vector<PcEntry> before;
    PcEntry in;
    size_t count;
    uint32_t timeout, flags;  // of the entry afterwards (if any)
  } cases[] = {
      {"new signal appended", true, {}, ipv4("192.0.2.1", 300, 3), 1, 300, 3},
      {"unknown PC without -d", false, {}, ipv4("192.0.2.1", 300, 3), 0, 0, 0},
      {"listed PC stays static", false, {ipv4("192.0.2.1", 0, 0)}, ipv4("192.0.2.1", 300, 3), 1, 300, 1},
      {"longer time left keeps it", true, {ipv4("192.0.2.1", 250, 3)}, ipv4("192.0.2.1", 100, 3), 1, 250, 3},
      {"shorter time left is replaced", true, {ipv4("192.0.2.1", 50, 3)}, ipv4("192.0.2.1", 100, 3), 1, 100, 3},
      {"shutdown from a listed PC", true, {ipv4("192.0.2.1", 120, 1)}, ipv4("192.0.2.1", 300, 2), 1, 300, 0},
      {"client disactive", true, {ipv4("192.0.2.1", 200, 3)}, ipv4("192.0.2.1", 10, 4), 1, 200, 4},
  };
  for (const Case& c : cases) {
    PcList list(c.dynamic_ok);
    for (const auto& e : c.before) list.update(e);
    list.update(c.in);
    ASSERT_EQ(list.entries().size(), c.count) << c.what;
    if (c.count == 0) continue;
    EXPECT_EQ(list.entries()[0].timeout, c.timeout) << c.what;
    EXPECT_EQ(list.entries()[0].flags, c.flags) << c.what;
  }
}

TEST_F(PcListTest, PeriodicCountsDownAndRemoves) {
  PcList list;
  list.update(ipv4("192.0.2.1", 0, 0));    // listed
  list.update(ipv4("192.0.2.2", 5, 3));    // dynamic active
  list.update(ipv4("192.0.2.3", 300, 2));  // dynamic, shut down
  list.update(ipv4("192.0.2.1", 3, 1));    // the listed one active
  EXPECT_TRUE(list.periodic(2));
  ASSERT_EQ(list.entries().size(), 2u);  // the shut-down PC went at the pass
  EXPECT_EQ(list.entries()[0].timeout, 1u);
  EXPECT_EQ(list.entries()[1].timeout, 3u);
  EXPECT_TRUE(list.periodic(2));  // the listed one times out and stays with flags 0
  EXPECT_EQ(list.entries()[0].flags, 0u);
  EXPECT_FALSE(list.periodic(1));
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(log.back(), "delete from list 192.0.2.2");
}

TEST_F(PcListTest, ElapsedTimeOfAPass) {
  EXPECT_EQ(elapsed_seconds(1000, 999), 1u);
  EXPECT_EQ(elapsed_seconds(1299, 1000), 299u);
  EXPECT_EQ(elapsed_seconds(1300, 1000), 0u);  // a jump forwards counts nothing
  EXPECT_EQ(elapsed_seconds(990, 1000), 0u);   // nor one backwards
}

TEST_F(PcListTest, CapacityGrowsShrinksAndHasACeiling) {
  PcList list;
  char addr[32];
  for (int i = 0; i < 1025; ++i) {
    std::snprintf(addr, sizeof addr, "10.%d.%d.1", i / 256, i % 256);
    list.update(ipv4(addr, 100, 3));
  }
  EXPECT_EQ(list.entries().size(), 1024u);
  EXPECT_EQ(list.capacity(), 1024u);
  EXPECT_EQ(log.back(), "pclist add failed: 10.4.0.1: " + std::string(std::strerror(ENOSPC)));
  EXPECT_NE(std::find(log.begin(), log.end(), "pclist expanded to 32"), log.end());
  EXPECT_FALSE(list.periodic(200));  // every entry times out and goes
  EXPECT_TRUE(list.entries().empty());
  EXPECT_EQ(list.capacity(), 16u);
  EXPECT_NE(std::find(log.begin(), log.end(), "pclist shorten to 512"), log.end());
}

TEST_F(PcListTest, Dump) {
  PcList list;
  EXPECT_EQ(list.dump(false), "No.\t IpAddress\t result time\t flag\npclist is empty.\n");
  list.update(ipv4("192.0.2.1", 0, 0));
  list.update(ipv4("192.0.2.2", 42, 3));
  list.update(ipv4("192.0.2.3", 10, 4));
  EXPECT_EQ(list.dump(false),
            "No.\t IpAddress\t result time\t flag\n1\t 192.0.2.2\t 42\t\t active\n2\t 192.0.2.3\t 10\t\t disactive\n");
  EXPECT_EQ(list.dump(true),
            "No.\t IpAddress\t result time\t flag\n1\t 192.0.2.2\t42\t\t active\n2\t 192.0.2.3\t10\t\t disactive\n");
}

TEST(WakePacket, PatternSearch) {
  power::Mac mac{0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  auto p = power::build_signal(mac, true);
  power::Mac found{};
  EXPECT_EQ(power::find_magic(p.data(), p.size(), 0, &found), 0);
  EXPECT_EQ(found, mac);
  EXPECT_EQ(power::find_magic(p.data(), p.size() - 1, 0, &found), -1);
  // Inside a frame, after a header.
  std::vector<uint8_t> frame(14, 0xAB);
  frame.insert(frame.end(), p.begin(), p.end());
  EXPECT_EQ(power::find_magic(frame.data(), frame.size(), 0, &found), 14);
  p[6 + 6 * 15] ^= 1;  // the sixteenth copy differs
  EXPECT_EQ(power::find_magic(p.data(), p.size(), 0, &found), -1);
  EXPECT_EQ(power::build_signal(mac, false)[5], 0);
}

TEST(WakePacket, HardwareAddressText) {
  power::Mac m{};
  EXPECT_TRUE(power::parse_mac("02:0A:b:10:20:ff", &m));
  EXPECT_EQ(power::format_mac(m.data()), "02:0a:0b:10:20:ff");
  EXPECT_FALSE(power::parse_mac("02:0a:0b:10:20", &m));
  EXPECT_FALSE(power::parse_mac("02-0a-0b-10-20-30", &m));
}

TEST(Wakecast, IntervalWaitNeverNegative) {
  EXPECT_EQ(wakecast::interval_wait(300, -300, 0), 300);
  EXPECT_EQ(wakecast::interval_wait(60, 1000, 1062), 58);  // a slow send shortens the wait
  EXPECT_EQ(wakecast::interval_wait(60, 1000, 1500), 0);   // a clock step makes no huge sleep
}

TEST(Timerplan, DayList) {
  EXPECT_EQ(timerplan::day_list(0x0A, 800), "1,3");
  EXPECT_EQ(timerplan::day_list(0x0A, 2500), "2,4");
  EXPECT_EQ(timerplan::day_list(0x40, 2500), "0");
  EXPECT_EQ(timerplan::day_list(0x60, 2500), "6,0");
  EXPECT_EQ(timerplan::day_list(0, 800), "");
}

timerplan::Timers timers(std::vector<timerplan::Timer> list) {
  timerplan::Timers t;
  for (size_t i = 0; i < list.size(); ++i) t.t[i] = list[i];
  return t;
}

TEST(Timerplan, CrontabLines) {
  testing::internal::CaptureStdout();
  const std::string text = timerplan::crontab_text(
      timers({{1, 800, 2600, 0, 200}, {2, 2200, 2530, 0x40, 130}, {2, 700, 1800, 0, 0}}), false);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text,
            "00 08 * * * /usr/local/sbin/PowerSave.sh resume-cron\n"
            "00 02 * * * /usr/local/sbin/PowerSave.sh standby-cron\n"
            "00 22 * * 6 /usr/local/sbin/PowerSave.sh resume-cron\n"
            "30 01 * * 0 /usr/local/sbin/PowerSave.sh standby-cron\n");
  EXPECT_EQ(said, "** skip timer 3: not a valid crontab time\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(timerplan::crontab_text(timers({{1, 860, 900, 0, 0}, {1, 700, 4900, 0, 0}, {1, -1, 930, 0, 0}}), false),
            "30 09 * * * /usr/local/sbin/PowerSave.sh standby-cron\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "** skip timer 1: not a valid crontab time\n** skip timer 2: not a valid crontab time\n");
}

TEST(Timerplan, PowerOnPeriods) {
  struct Case {
    const char* what;
    std::vector<timerplan::Timer> t;
    int now, wday, want;
  } cases[] = {
      {"day into the next day, at 01:30", {{1, 800, 2600, 0, 200}}, 13000, 3, 10},
      {"day, before the start", {{1, 800, 2600, 0, 200}}, 72000, 3, 100},
      {"five minutes early", {{1, 830, 1700, 0, 0}}, 82500, 3, 10},
      {"a second before", {{1, 830, 1700, 0, 0}}, 82459, 3, 100},
      {"end excluded", {{1, 830, 1700, 0, 0}}, 170000, 3, 100},
      {"week, today's bit", {{2, 900, 1800, 0x02, 0}}, 120000, 1, 10},
      {"week, not today", {{2, 900, 1800, 0x02, 0}}, 120000, 2, 100},
      {"week, yesterday's period (Saturday into Sunday)", {{2, 2200, 2530, 0x40, 130}}, 10000, 0, 10},
      {"week, yesterday's bit missing", {{2, 2200, 2530, 0x20, 130}}, 10000, 0, 100},
      {"param error", {{1, 2300, 2200, 0, 0}}, 120000, 1, 100},
      {"all disabled", {{0, 800, 1700, 0, 0}, {0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}}, 120000, 1, 10},
      // A wake-up in the day's first five minutes starts at midnight of the same day.
      {"wake-up at 00:03", {{1, 3, 600, 0, 0}}, 200, 1, 10},
      {"wake-up at 00:03, later", {{1, 3, 600, 0, 0}}, 70000, 1, 100},
      {"wake-up at 00:00 with a next-day end", {{1, 0, 2500, 0, 100}}, 120000, 1, 10},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(timerplan::check_power_on(timers(c.t), c.now, c.wday, false), c.want) << c.what;
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
