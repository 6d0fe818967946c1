// Setting the appliance's clock and time zone.
//
// Results: 0; kErrClockField for a field out of range (nothing is changed); a
// system error (-10000 - errno) when the time cannot be converted or set.
#pragma once

#include <cstdint>
#include <string>

namespace lanagent {

inline constexpr int kErrClockField = -101;

// The clock seam: how the setters read and set the system time (whole seconds
// since the epoch). set_time returns 0, or -1 with errno. Tests replace both.
struct ClockSeam {
  int64_t (*now)();
  int (*set_time)(int64_t seconds);
};
ClockSeam& clock_seam();

int Nodeconf_SetApDate(int validate_only, int16_t year, int16_t month, int16_t day, int utc);
int Nodeconf_SetApTime(int validate_only, int16_t hour, int16_t minute, int16_t second, int utc);
// Date and time are validated (time first) and then set together, in one call.
int libhq_SetDateAndTime(int validate_only, int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                         int16_t second, int utc);

// Run the time-zone script (its exit status) and record the zone as key
// `timezone` of the settings when the settings file exists.
int SetTimeZoneMinutes(int32_t minutes_west);
int SetTimeZone(int sign, int16_t hours, int16_t hundredths);
// Exit status of "/sbin/hwclock -wl".
int WriteHardwareClock();

// ---- pieces of the above, for the tests -----------------------------------

bool date_valid(int year, int month, int day);
bool time_valid(int hour, int minute, int second);
// The zone texts: hours east of UTC.
std::string zone_from_minutes(int32_t minutes_west);
std::string zone_text(int sign, int16_t hours, int16_t hundredths);

}  // namespace lanagent
