// Event bytes as the FIFO delivers them, in pieces, through the whole event
// handling; the world outside is a stand-in that answers the queries with part of
// the input. The lists must stay within their tables, without duplicates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "event.h"
#include "io.h"
#include "keeper.h"

namespace {

using namespace alarmkeeper;

class StandIn : public KeeperIo {
 public:
  std::string answer;
  std::string status;
  std::string now() override { return "2026/01/02 03:04:05"; }
  void write_status(const char*, const std::string& text) override { status = text; }
  std::optional<std::string> read(const char*) override { return answer; }
  void admin_message(const std::string&) override {}
  int panel(const std::vector<std::string>& words, bool) override { return words.size() % 2 ? 0 : 1; }
  std::optional<std::string> panel_query(const std::string&) override { return answer; }
  void pause(unsigned) override {}
  void say(const std::string&) override {}
};

void check(const CodeList& list, size_t capacity) {
  if (list.size() > capacity) std::abort();
  std::set<std::string> seen;
  for (const Entry& e : list.entries())
    if (!seen.insert(e.name).second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  StandIn io;
  io.answer = std::string(input.substr(0, cut == std::string_view::npos ? 0 : cut));
  std::string_view events = cut == std::string_view::npos ? input : input.substr(cut + 1);

  Keeper k;
  reload_status(k, io);
  LineBuffer buffer;
  size_t piece = 1 + (size % 97);
  while (!events.empty()) {
    const size_t n = std::min(piece, events.size());
    for (const std::string& line : buffer.feed(events.substr(0, n))) process_line(k, line, io);
    events.remove_prefix(n);
    piece = piece % 128 + 7;
  }
  check(k.errors, kErrorRows);
  check(k.infos, kInfoRows);
  for (const std::string& name : status_names(io.status))
    if (name.size() > kMaxLineLength) std::abort();
  return 0;
}
