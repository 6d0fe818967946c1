// timerplan: turns the sleep-timer settings (three timers, each with a mode, a
// wake-up time, a sleep time and weekdays) into crontab lines calling the power
// script, or tells whether now lies inside a power-on period.
#pragma once

#include <cstdint>
#include <string>

namespace timerplan {

inline constexpr char kVersion[] = "1.01";
inline constexpr char kPowerScript[] = "/usr/local/sbin/PowerSave.sh";
inline constexpr int kTimers = 3;

struct Timer {
  int mode = -1;  // -1 not set, 0 disable, 1 day, 2 week
  int up = 0;     // hhmm; 2400 and more: the next day
  int down = 0;
  int week = 0;   // bit 0 Sunday .. bit 6 Saturday
  int next = 0;
};

struct Timers {
  Timer t[kTimers];
};

// Reads the settings file; false when it cannot be opened (the message is printed).
bool read_settings(const std::string& path, Timers* out, bool debug);

// The day-of-week field for a timer's weekdays at time `hhmm`.
std::string day_list(int week, int hhmm);

// The crontab text for the timers (messages for skipped timers on standard output).
std::string crontab_text(const Timers& timers, bool debug);

// Check mode at local time hh*10000+mm*100+ss on weekday `wday` (0 Sunday):
// 10 inside a power-on period (or no timer enabled), 100 outside.
int check_power_on(const Timers& timers, int now_hhmmss, int wday, bool debug);

int main(int argc, char** argv);

}  // namespace timerplan
