#include "service/clock_setters.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "kestrun/base/clock.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "misc/misc.h"

namespace lanagent {

namespace {

constexpr char kTimezoneScript[] = "/usr/local/bin/set_timezone.sh";
constexpr char kHwclock[] = "/sbin/hwclock";

int64_t system_now() { return kestrun::clock_now(); }

int system_set_time(int64_t seconds) {
  // A test's virtual clock is set instead of the machine's.
  if (kestrun::clock_set_virtual(seconds)) return 0;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(ts.tv_sec) != seconds) {
    errno = EOVERFLOW;
    return -1;
  }
  return clock_settime(CLOCK_REALTIME, &ts);
}

ClockSeam g_seam{system_now, system_set_time};

// Broken-down fields to seconds: UTC fields as UTC, local ones by the local-time
// rules with daylight saving left to the C library. A time the system cannot
// hold is an error, never a wrapped value.
int to_seconds(tm fields, bool utc, int64_t* out) {
  fields.tm_isdst = -1;
  errno = 0;
  const time_t t = utc ? timegm(&fields) : mktime(&fields);
  // Valid dates start in 2001, so -1 is always the failure mark.
  if (t == static_cast<time_t>(-1)) return sys_error(errno != 0 ? errno : EOVERFLOW);
  *out = static_cast<int64_t>(t);
  return 0;
}

// The current time broken down as UTC or local time.
bool now_fields(bool utc, tm* out) {
  const time_t now = static_cast<time_t>(g_seam.now());
  return (utc ? gmtime_r(&now, out) : localtime_r(&now, out)) != nullptr;
}

int set_fields(const tm& fields, bool utc) {
  int64_t seconds = 0;
  if (const int r = to_seconds(fields, utc, &seconds); r != 0) return r;
  if (g_seam.set_time(seconds) != 0) return sys_error(errno);
  return 0;
}

void say_setting(bool utc) {
  std::printf(utc ? ">%s:Setting date as GMT\n" : ">%s:Setting date as Local\n", "Nodeconf_SetApTime");
}

// Runs the time-zone script with the zone argument; records `record` as key
// `timezone` when the settings file exists. The script's exit status.
int run_timezone_script(const std::string& argument, const std::string& record) {
  kestrun::RunSpec spec;
  spec.argv = {"/bin/sh", kestrun::sys_path(kTimezoneScript), argument};
  spec.host_tool = true;
  std::fflush(stdout);
  const int status = kestrun::exit_code(kestrun::run_tool(spec));
  if (IsFileExist(kestrun::sys_path(kInfoFile).c_str())) WriteMiscKey(kInfoFile, "timezone", record.c_str());
  return status;
}

}  // namespace

ClockSeam& clock_seam() { return g_seam; }

bool date_valid(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 2001 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

bool time_valid(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour) <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

int Nodeconf_SetApDate(int validate_only, int16_t year, int16_t month, int16_t day, int utc) {
  if (!date_valid(year, month, day)) return kErrClockField;
  if (validate_only != 0) return 0;
  tm fields{};
  if (!now_fields(utc != 0, &fields)) return sys_error(EOVERFLOW);
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  return set_fields(fields, utc != 0);
}

int Nodeconf_SetApTime(int validate_only, int16_t hour, int16_t minute, int16_t second, int utc) {
  if (!time_valid(hour, minute, second)) return kErrClockField;
  if (validate_only != 0) return 0;
  say_setting(utc != 0);
  tm fields{};
  if (!now_fields(utc != 0, &fields)) return sys_error(EOVERFLOW);
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return set_fields(fields, utc != 0);
}

int libhq_SetDateAndTime(int validate_only, int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                         int16_t second, int utc) {
  if (!time_valid(hour, minute, second) || !date_valid(year, month, day)) return kErrClockField;
  if (validate_only != 0) return 0;
  say_setting(utc != 0);
  // One setting of the clock: setting the date and then the time apart would pass
  // through a wrong time, and across a day or daylight-saving change land on one.
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return set_fields(fields, utc != 0);
}

std::string zone_from_minutes(int32_t minutes_west) {
  char text[32];
  // Adding 0.0 turns -0 (for UTC itself) into 0.
  std::snprintf(text, sizeof text, "%g", minutes_west / -60.0 + 0.0);
  return text;
}

std::string zone_text(int sign, int16_t hours, int16_t hundredths) {
  const int whole = static_cast<int16_t>(sign * hours);
  char text[32];
  if (hundredths == 0) {
    std::snprintf(text, sizeof text, "%d", whole);
  } else {
    // Hundredths of an hour are two digits (3.05 is not 3.5), and a zone west of
    // UTC by less than an hour keeps its sign.
    const char* minus = whole == 0 && sign < 0 ? "-" : "";
    std::snprintf(text, sizeof text, "%s%d.%02d", minus, whole, static_cast<int>(hundredths));
  }
  return text;
}

int SetTimeZoneMinutes(int32_t minutes_west) {
  return run_timezone_script(std::to_string(minutes_west), zone_from_minutes(minutes_west));
}

int SetTimeZone(int sign, int16_t hours, int16_t hundredths) {
  const std::string zone = zone_text(sign, hours, hundredths);
  return run_timezone_script(zone, zone);
}

int WriteHardwareClock() {
  kestrun::RunSpec spec;
  spec.argv = {kHwclock, "-wl"};
  std::fflush(stdout);
  return kestrun::exit_code(kestrun::run_tool(spec));
}

}  // namespace lanagent
