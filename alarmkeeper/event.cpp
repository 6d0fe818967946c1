#include "event.h"

#include <algorithm>

namespace alarmkeeper {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> LineBuffer::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (!overlong_) pending_.append(part);
    if (pending_.size() > kMaxLineLength) {
      pending_.clear();
      overlong_ = true;
    }
    if (nl == std::string_view::npos) break;
    if (!overlong_) lines.push_back(std::move(pending_));
    pending_.clear();
    overlong_ = false;
    bytes.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < kMaxWords) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    words.emplace_back(line.substr(start, std::min(i - start, kMaxWordLength)));
  }
  return words;
}

}  // namespace alarmkeeper
