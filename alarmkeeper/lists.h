// The lists of active codes, each entry with the time it was set, and their image
// in the status files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace alarmkeeper {

constexpr const char* kErrorStatus = "/tmp/error_status";
constexpr const char* kInfoStatus = "/tmp/info_status";

struct Entry {
  std::string name;
  std::string time;  // "%04d/%02d/%02d %02d:%02d:%02d", local time
};

// Entries keep their order of arrival; a code is found by its exact name.
class CodeList {
 public:
  explicit CodeList(size_t capacity) : capacity_(capacity) {}

  bool contains(std::string_view name) const;
  // Appends the code unless it is there already (or the list is full).
  bool add(std::string_view name, std::string_view time);
  // Removes the entry; the later ones move up.
  bool remove(std::string_view name);
  void clear() { entries_.clear(); }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // The status file: one "%s\t%s\n" line per entry, in list order.
  std::string status_text() const;

 private:
  size_t capacity_;
  std::vector<Entry> entries_;
};

// The code names a status file lists: the text before the first tab of each line.
std::vector<std::string> status_names(std::string_view text);

// The local time of `epoch` in the lists' format.
std::string time_text(long long epoch);

}  // namespace alarmkeeper
