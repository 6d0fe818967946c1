#include "lists.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace alarmkeeper {
namespace {

constexpr size_t kStatusLine = 255;  // longer lines are read in pieces of this size

}  // namespace

bool CodeList::contains(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return true;
  return false;
}

bool CodeList::add(std::string_view name, std::string_view time) {
  if (contains(name) || entries_.size() >= capacity_) return false;
  entries_.push_back(Entry{std::string(name), std::string(time)});
  return true;
}

bool CodeList::remove(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name != name) continue;
    entries_.erase(it);
    return true;
  }
  return false;
}

std::string CodeList::status_text() const {
  std::string s;
  for (const Entry& e : entries_) s += e.name + "\t" + e.time + "\n";
  return s;
}

std::vector<std::string> status_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t len = std::min({text.find('\n'), kStatusLine, text.size()});
    std::string_view line = text.substr(0, len);
    text.remove_prefix(len);
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    names.emplace_back(line.substr(0, line.find('\t')));
  }
  return names;
}

std::string time_text(long long epoch) {
  const time_t t = static_cast<time_t>(epoch);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace alarmkeeper
