#include "timerplan.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kestrun/base/cli.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/fileio.h"

namespace timerplan {
namespace {

constexpr const char* kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Leading decimal number (0 if none), clamped to the int range.
int number(const char* s) {
  errno = 0;
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

int mode_of(const char* v) {
  if (std::strcmp(v, "disable") == 0) return 0;
  if (std::strcmp(v, "day") == 0) return 1;
  if (std::strcmp(v, "week") == 0) return 2;
  return -1;
}

int week_of(const char* v) {
  int bits = 0;
  for (int d = 0; d < 7; ++d)
    if (std::strstr(v, kDays[d]) != nullptr) bits |= 1 << d;
  return bits;
}

std::string week_names(int week) {
  std::string s;
  for (int d = 0; d < 7; ++d)
    if ((week & (1 << d)) != 0) s.append(kDays[d]).append(",");
  return s;
}

int hhmm(int t) { return t >= 2400 ? t - 2400 : t; }

// Whether minute and hour of a time fit crontab's fields.
bool valid_time(int t) {
  const int v = hhmm(t);
  return v % 100 < 60 && v / 100 < 24;
}

struct Key {
  const char* suffix;
  int Timer::*field;
  int (*convert)(const char*);
  const char* trace;
};
constexpr Key kKeys[] = {
    {"mode", &Timer::mode, mode_of, "timer %d mode = %d\n"},
    {"up", &Timer::up, number, "timer %d up = %04d\n"},
    {"down", &Timer::down, number, "timer %d down = %04d\n"},
    {"week", &Timer::week, week_of, "timer %d week = 0x%x\n"},
};

void apply(Timers* ts, const char* key, const char* value, bool debug) {
  for (int n = 1; n <= kTimers; ++n) {
    for (const Key& k : kKeys) {
      char name[32];
      std::snprintf(name, sizeof name, "timer%d_%s", n, k.suffix);
      if (std::strcmp(key, name) != 0) continue;
      int& field = ts->t[n - 1].*k.field;
      field = k.convert(value);
      if (debug) std::printf(k.trace, n, field);
      return;
    }
  }
}

}  // namespace

bool read_settings(const std::string& path, Timers* out, bool debug) {
  *out = Timers{};
  FILE* fp = std::fopen(path.c_str(), "re");
  if (fp == nullptr) {
    std::printf("%s open fail.", path.c_str());
    return false;
  }
  char* buf = nullptr;
  size_t cap = 0;
  // Whole lines: a long line's tail never becomes a setting of its own.
  while (getline(&buf, &cap, fp) >= 0) {
    std::string line(buf);
    std::string clean;
    for (char c : line)
      if (c != '\r' && c != '\n') clean += c;
    if (debug) std::printf("-- read --[%s]\n", clean.c_str());
    if (clean.empty() || clean[0] == '#') continue;
    if (debug) std::printf("line:%s\n", clean.c_str());
    const size_t eq = clean.find('=');
    if (eq == std::string::npos || eq + 1 >= clean.size() || clean[eq + 1] == '=') {
      std::printf("** skip invalid line: [%s]\n", clean.c_str());
      continue;
    }
    const std::string key = clean.substr(0, eq);
    std::string value = clean.substr(eq + 1);
    value = value.substr(0, value.find('='));
    if (debug) std::printf("[%s] = [%s]\n", key.c_str(), value.c_str());
    apply(out, key.c_str(), value.c_str(), debug);
  }
  std::free(buf);
  std::fclose(fp);
  for (Timer& t : out->t) {
    if (t.down >= 2400) {
      if (debug) std::printf("over 24h [%04d]\n", t.down);
      t.next = t.down - 2400;
    } else {
      t.next = 0;
    }
  }
  return true;
}

std::string day_list(int week, int time) {
  unsigned w = static_cast<unsigned>(week) & 0x1FFU;
  if (time >= 2400) w <<= 1;
  std::string s;
  for (int bit = 0; bit <= 8; ++bit) {
    if ((w & (1U << bit)) == 0) continue;
    s += std::to_string(bit == 7 ? 0 : bit);
    s += ',';
  }
  if (!s.empty()) s.pop_back();
  return s;
}

std::string crontab_text(const Timers& timers, bool debug) {
  std::string out;
  char line[256];
  for (int n = 1; n <= kTimers; ++n) {
    const Timer& t = timers.t[n - 1];
    const bool week = t.mode == 2;
    if (t.mode != 1 && !week) {
      if (debug) {
        std::snprintf(line, sizeof line, "### timer %d\n", n);
        out += line;
      }
      continue;
    }
    // crontab refuses a whole file for one bad line: a timer that cannot be
    // written as valid fields is left out alone.
    bool ok = (t.up < 0 || valid_time(t.up)) && (t.down < 0 || valid_time(t.down));
    if (week) ok = ok && (t.up < 0 || !day_list(t.week, t.up).empty()) && (t.down < 0 || !day_list(t.week, t.down).empty());
    if (!ok) {
      std::printf("** skip timer %d: not a valid crontab time\n", n);
      continue;
    }
    if (debug) {
      std::snprintf(line, sizeof line, "### timer %d\n", n);
      out += line;
      if (week) std::snprintf(line, sizeof line, "## week, %04d %04d 0x%x\n", t.up, t.down, t.week);
      else std::snprintf(line, sizeof line, "## everyday, %04d %04d\n", t.up, t.down);
      out += line;
    }
    for (const auto& [time, action] : {std::pair{t.up, "resume-cron"}, std::pair{t.down, "standby-cron"}}) {
      if (time < 0) continue;
      const int v = hhmm(time);
      if (week)
        std::snprintf(line, sizeof line, "%02d %02d * * %s %s %s\n", v % 100, v / 100, day_list(t.week, time).c_str(),
                      kPowerScript, action);
      else
        std::snprintf(line, sizeof line, "%02d %02d * * * %s %s\n", v % 100, v / 100, kPowerScript, action);
      out += line;
    }
  }
  return out;
}

int check_power_on(const Timers& timers, int now, int wday, bool debug) {
  int result = 100;
  bool all_disabled = true;
  for (int n = 1; n <= kTimers; ++n) {
    const Timer& t = timers.t[n - 1];
    if (t.mode < 1) {
      if (debug) std::printf("timer %d disabled\n", n);
      continue;
    }
    all_disabled = false;
    // Five minutes before the wake-up time; a wake-up in the day's first five
    // minutes starts at midnight of the same day.
    const long long s = t.up < 5 ? 0 : static_cast<long long>(t.up) * 100 - 500;
    const long long e = static_cast<long long>(t.down) * 100;
    if (debug) {
      std::printf("-- Today : crntTimeval=%06d week=[%s]\n", now, week_names(1 << wday).c_str());
      std::printf("-- Config: timer%d mode=%d week=[%s] uptime=%06lld downtime=%06lld\n", n, t.mode,
                  week_names(t.week).c_str(), s, e);
    }
    if (s >= e || s >= 240000) {
      std::printf("** error timer %d param error.(uptime=%06lld,downtime=%06lld)\n", n, s, e);
      continue;
    }
    if (t.mode == 1) {
      if (debug) std::printf("up=%06lld crnt=%06d down=%06lld\n", s, now, e);
      bool active = s <= now && now < e;
      if (!active && e >= 240000) active = s <= now + 240000 && now + 240000 < e;
      if (active) {
        if (debug) std::puts("** time is active");
        return 10;
      }
    } else if (t.mode == 2) {
      if (s <= now && now < e && (t.week & (1 << wday)) != 0) {
        if (debug) std::puts("** time is active (week1)");
        return 10;
      }
      if (e >= 240000) {
        const int yesterday = wday == 0 ? 6 : wday - 1;
        const long long later = static_cast<long long>(now) + 240000;
        if (debug) std::printf("up=%06lld crnt=%06lld down=%06lld wday=%d\n", s, later, e, yesterday);
        if (s <= later && later < e && (t.week & (1 << yesterday)) != 0) {
          if (debug) std::puts("** time is active (week2)");
          return 10;
        }
      }
    }
  }
  if (all_disabled) result = 10;
  return result;
}

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const char* prog = slash != nullptr ? slash + 1 : argv[0];
  std::string in, out;
  bool debug = false, check = false;
  int c;
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;  // a refused option is named once below
  while ((c = getopt_long(argc, argv, ":Vhi:o:dc", kLong, nullptr)) != -1) {
    switch (c) {
      case 'V': std::printf("%s: Ver.%s\n", prog, kVersion); return 0;
      case ':':
        kestrun::complain_missing_value(prog, optopt);
        return 255;
      case '?':
        kestrun::complain_unknown_option(prog, optopt, argv, optind);
        return 255;
      case 'i': in = optarg; break;
      case 'o': out = optarg; break;
      case 'd': debug = true; break;
      case 'c': check = true; break;
      default:
        std::printf("usage: %s [-hVc]  [-i config file] [-o output file] \n", prog);
        return 0;
    }
  }
  int ret;
  Timers timers;
  if (check) {
    if (debug) std::printf(">%s\n", "CheckPowerOnPeriod");
    if (!read_settings(in, &timers, debug)) {
      ret = -1;
    } else {
      const time_t now = static_cast<time_t>(kestrun::clock_now());
      struct tm tm {};
      localtime_r(&now, &tm);
      ret = check_power_on(timers, tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec, tm.tm_wday, debug);
    }
  } else if (in.empty() || out.empty()) {
    std::printf("usage: %s [-hVc]  [-i config file] [-o output file] \n", prog);
    return 0;
  } else if (!read_settings(in, &timers, debug)) {
    ret = -1;
  } else {
    if (debug) std::puts("--- UpdateCrontab");
    for (int i = 0; i < kTimers; ++i) {
      const Timer& t = timers.t[i];
      std::printf("--- timer %d ---\n", i);
      std::printf("%d %04d %04d 0x%x next=%d\n", t.mode, t.up, t.down, t.week, t.next);
    }
    const std::string text = crontab_text(timers, debug);
    if (kestrun::replace_file(out, text, 0644) != 0) {
      std::printf("file %s create fail.\n", out.c_str());
      ret = -1;
    } else {
      std::printf("crontab.tmp [%s] was generated.\n", out.c_str());
      ret = 0;
    }
  }
  if (debug) std::printf("---\nret=%d\n", ret);
  return ret;
}

}  // namespace timerplan
