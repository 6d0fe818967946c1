// Event lines from the FIFO: bytes in, whole lines out, each line split into words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace alarmkeeper {

constexpr size_t kMaxWords = 10;
constexpr size_t kMaxWordLength = 31;
constexpr size_t kMaxLineLength = 1024;  // a longer line cannot be an event

// Collects what the FIFO delivers and hands out complete lines; a partial last
// line waits for the rest, so no event is lost to where a read happens to end.
class LineBuffer {
 public:
  std::vector<std::string> feed(std::string_view bytes);
  bool has_partial() const { return !pending_.empty(); }

 private:
  std::string pending_;
  bool overlong_ = false;  // dropping the rest of a line that grew too long
};

// Up to ten words of at most 31 characters, split at white space.
std::vector<std::string> split_words(std::string_view line);

}  // namespace alarmkeeper
