// Clock and time-zone setters. The system clock is never touched: the setters go
// through the clock seam, which these tests replace; the time-zone script and
// hwclock are fakes under the simulated root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "service/clock_setters.h"

namespace {

using namespace lanagent;

int64_t g_now = 0;
std::vector<int64_t> g_set;
int g_fail = 0;

int64_t fake_now() { return g_now; }
int fake_set(int64_t seconds) {
  if (g_fail != 0) {
    errno = g_fail;
    return -1;
  }
  g_set.push_back(seconds);
  return 0;
}

// Seconds of a UTC date and time, worked out without the C library's zones.
int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  // Days from civil (proleptic Gregorian).
  y -= mo <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400 + h * 3600 + mi * 60 + s;
}

class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = clock_seam();
    clock_seam() = ClockSeam{fake_now, fake_set};
    g_set.clear();
    g_fail = 0;
    g_now = utc(2024, 3, 10, 6, 59, 59);
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    clock_seam() = saved_;
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ClockSeam saved_{};
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(Clock, FieldsOutOfRangeChangeNothing) {
  struct Date {
    int16_t y, m, d;
    int want;
  } dates[] = {{2000, 12, 31, kErrClockField}, {2001, 1, 1, 0},       {2010, 0, 1, kErrClockField},
               {2010, 13, 1, kErrClockField},  {2010, 1, 0, kErrClockField}, {2010, 4, 31, kErrClockField},
               {2010, 4, 30, 0},               {2100, 2, 29, kErrClockField}, {2004, 2, 29, 0},
               {2000 + 400, 2, 29, 0},         {2023, 2, 29, kErrClockField}, {2023, 12, 31, 0}};
  for (const Date& d : dates) {
    EXPECT_EQ(Nodeconf_SetApDate(1, d.y, d.m, d.d, 1), d.want) << d.y << "-" << d.m << "-" << d.d;
    EXPECT_EQ(libhq_SetDateAndTime(1, d.y, d.m, d.d, 0, 0, 0, 0), d.want) << d.y << "-" << d.m << "-" << d.d;
  }
  struct Time {
    int16_t h, m, s;
    int want;
  } times[] = {{24, 0, 0, kErrClockField}, {23, 59, 59, 0}, {0, 60, 0, kErrClockField},
               {0, 0, 60, kErrClockField}, {-1, 0, 0, kErrClockField}, {0, -1, 0, kErrClockField}};
  for (const Time& t : times) {
    EXPECT_EQ(Nodeconf_SetApTime(1, t.h, t.m, t.s, 0), t.want) << t.h << ":" << t.m << ":" << t.s;
    EXPECT_EQ(libhq_SetDateAndTime(0, 2024, 1, 1, t.h, t.m, t.s, 1), t.want == 0 ? 0 : kErrClockField);
  }
  // The time is checked first, and nothing invalid reaches the clock.
  EXPECT_EQ(libhq_SetDateAndTime(0, 1999, 1, 1, 25, 0, 0, 1), kErrClockField);
  EXPECT_EQ(g_set.size(), 1u);  // the one valid time above
}

TEST_F(Clock, DateAndTimeSetInOneCallUnderSeveralZones) {
  struct Case {
    const char* tz;
    int utc_flag;
    int64_t want;
  } cases[] = {
      // UTC fields are UTC whatever the zone.
      {"JST-9", 1, utc(2024, 7, 1, 12, 0, 0)},
      {"EST5EDT,M3.2.0,M11.1.0", 1, utc(2024, 7, 1, 12, 0, 0)},
      // Local fields: daylight saving as the C library has it.
      {"UTC0", 0, utc(2024, 7, 1, 12, 0, 0)},
      {"JST-9", 0, utc(2024, 7, 1, 3, 0, 0)},
      {"EST5EDT,M3.2.0,M11.1.0", 0, utc(2024, 7, 1, 16, 0, 0)},  // EDT in July
      {"IST-5:30", 0, utc(2024, 7, 1, 6, 30, 0)},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", 0, utc(2024, 7, 1, 0, 0, 0)},  // southern winter: standard time
  };
  for (const Case& c : cases) {
    zone(c.tz);
    g_set.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(libhq_SetDateAndTime(0, 2024, 7, 1, 12, 0, 0, c.utc_flag), 0) << c.tz;
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_set.size(), 1u) << c.tz;
    EXPECT_EQ(g_set[0], c.want) << c.tz << " utc=" << c.utc_flag;
    EXPECT_EQ(said, c.utc_flag ? ">Nodeconf_SetApTime:Setting date as GMT\n" : ">Nodeconf_SetApTime:Setting date as Local\n");
  }
  // Winter in New York: standard time.
  zone("EST5EDT,M3.2.0,M11.1.0");
  g_set.clear();
  EXPECT_EQ(libhq_SetDateAndTime(0, 2024, 1, 15, 12, 0, 0, 0), 0);
  EXPECT_EQ(g_set.at(0), utc(2024, 1, 15, 17, 0, 0));
  // Past 2038 is a time like any other with 64-bit time.
  g_set.clear();
  EXPECT_EQ(libhq_SetDateAndTime(0, 2040, 2, 29, 1, 2, 3, 1), 0);
  EXPECT_EQ(g_set.at(0), utc(2040, 2, 29, 1, 2, 3));
}

TEST_F(Clock, DateAloneOrTimeAloneKeepTheRest) {
  zone("JST-9");  // now: 2024-03-10 06:59:59 UTC, 15:59:59 in Tokyo
  EXPECT_EQ(Nodeconf_SetApDate(0, 2025, 1, 15, 1), 0);
  EXPECT_EQ(Nodeconf_SetApDate(0, 2025, 1, 15, 0), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Nodeconf_SetApTime(0, 23, 0, 0, 1), 0);
  EXPECT_EQ(Nodeconf_SetApTime(0, 8, 30, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ">Nodeconf_SetApTime:Setting date as GMT\n>Nodeconf_SetApTime:Setting date as Local\n");
  ASSERT_EQ(g_set.size(), 4u);
  EXPECT_EQ(g_set[0], utc(2025, 1, 15, 6, 59, 59));
  EXPECT_EQ(g_set[1], utc(2025, 1, 15, 6, 59, 59));  // 15:59:59 in Tokyo
  EXPECT_EQ(g_set[2], utc(2024, 3, 10, 23, 0, 0));
  EXPECT_EQ(g_set[3], utc(2024, 3, 9, 23, 30, 0));  // 08:30 on the 10th in Tokyo
}

TEST_F(Clock, ClockRefusingIsASystemError) {
  g_fail = EPERM;
  EXPECT_EQ(libhq_SetDateAndTime(0, 2024, 7, 1, 12, 0, 0, 1), -10000 - EPERM);
  EXPECT_EQ(Nodeconf_SetApDate(0, 2024, 7, 1, 1), -10000 - EPERM);
  EXPECT_EQ(Nodeconf_SetApTime(0, 1, 2, 3, 0), -10000 - EPERM);
  g_fail = 0;
  // Validation alone never reaches the clock.
  EXPECT_EQ(libhq_SetDateAndTime(1, 2024, 7, 1, 12, 0, 0, 1), 0);
  EXPECT_TRUE(g_set.empty());
}

TEST(TimeZone, Texts) {
  EXPECT_EQ(zone_from_minutes(-540), "9");
  EXPECT_EQ(zone_from_minutes(330), "-5.5");
  EXPECT_EQ(zone_from_minutes(0), "0");
  EXPECT_EQ(zone_from_minutes(-345), "5.75");
  EXPECT_EQ(zone_text(1, 9, 0), "9");
  EXPECT_EQ(zone_text(-1, 3, 50), "-3.50");
  EXPECT_EQ(zone_text(1, 5, 45), "5.45");
  EXPECT_EQ(zone_text(1, 3, 5), "3.05");
  EXPECT_EQ(zone_text(-1, 0, 30), "-0.30");
  EXPECT_EQ(zone_text(-1, 0, 0), "0");
}

class TimeZoneScript : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.write("/etc/tavik/info", "hostname=NAS\ntimezone=0\n");
  }
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
  kt::FakeTool& script = root.fake("/usr/local/bin/set_timezone.sh");
};

TEST_F(TimeZoneScript, MinutesWestAndHoursEast) {
  EXPECT_EQ(SetTimeZoneMinutes(-540), 0);
  EXPECT_EQ(root.read("/etc/tavik/info"), "hostname=NAS\ntimezone=9\n");
  EXPECT_EQ(SetTimeZoneMinutes(330), 0);
  EXPECT_EQ(root.read("/etc/tavik/info"), "hostname=NAS\ntimezone=-5.5\n");
  EXPECT_EQ(SetTimeZone(-1, 3, 50), 0);
  EXPECT_EQ(root.read("/etc/tavik/info"), "hostname=NAS\ntimezone=-3.50\n");
  script.status(3);
  EXPECT_EQ(SetTimeZone(1, 9, 0), 3);  // the script's status, the zone still recorded
  EXPECT_EQ(root.read("/etc/tavik/info"), "hostname=NAS\ntimezone=9\n");
  std::vector<kt::Call> calls = script.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"-540"});
  EXPECT_EQ(calls[1].args, std::vector<std::string>{"330"});
  EXPECT_EQ(calls[2].args, std::vector<std::string>{"-3.50"});
  EXPECT_EQ(calls[3].args, std::vector<std::string>{"9"});

  // Without the settings file nothing is recorded (nor created).
  root.remove("/etc/tavik/info");
  script.status(0);
  EXPECT_EQ(SetTimeZoneMinutes(-60), 0);
  EXPECT_FALSE(root.exists("/etc/tavik/info"));
}

TEST_F(TimeZoneScript, HardwareClock) {
  kt::FakeTool& hwclock = root.fake("/sbin/hwclock");
  EXPECT_EQ(WriteHardwareClock(), 0);
  hwclock.status(1);
  EXPECT_EQ(WriteHardwareClock(), 1);
  ASSERT_EQ(hwclock.calls().size(), 2u);
  EXPECT_EQ(hwclock.calls()[0].args, std::vector<std::string>{"-wl"});
}

}  // namespace
