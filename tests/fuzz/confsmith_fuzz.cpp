// Settings and list files of any bytes: the parsers must not crash, and what they
// give must keep the shape the generators rely on (fixed widths, no field
// separator inside a field, no line end inside a settings value).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "load_config.h"
#include "utils.h"

using namespace confsmith;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_separator(const std::string& s) { return s.find_first_of(std::string_view("<>\0", 3)) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  KeyFile keys;
  parse_key_file(text, &keys);
  for (const auto& [k, v] : keys.values) {
    check(k.find_first_of(" \t\n\v\f\r=") == std::string::npos);
    check(v.find('\n') == std::string::npos);
  }

  List<ShareHidden> hidden;
  List<ShareVfs> vfs;
  List<Offline> offline;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;

    const ShareInfo s = parse_shareinfo_line(line);
    check(s.name.size() <= 59 && s.volume.size() <= 63 && s.comment.size() <= 99);
    for (const std::string* f : {&s.name, &s.volume, &s.comment, &s.rw_users, &s.rw_groups, &s.ro_users, &s.ro_groups})
      check(!has_separator(*f));
    hidden.records.push_back(parse_hidden_line(line));
    vfs.records.push_back(parse_vfs_line(line));
    offline.records.push_back(parse_offline_line(line));

    // The shaper keeps a list on one line; a safe list stays free of the
    // server's substitution and section characters.
    for (int kind : {kShapeUsers, kShapeGroups}) {
      std::string list = s.rw_users;
      const bool safe = account_list_is_safe(list, nullptr);
      const bool one_line = list.find('\n') == std::string::npos;
      KstSambaFormatShaper(&list, kind);
      if (one_line) check(list.find('\n') == std::string::npos);
      if (safe) check(list.find_first_of("%[]\\/") == std::string::npos);
    }
    if (name_is_safe(s.name)) check(s.name.find_first_of("/\\[]%\"\n") == std::string::npos);
  }

  SideLists side;
  side.index(hidden, vfs, offline);
  for (const ShareHidden& h : hidden.records) {
    const ShareHidden* found = side.hidden(h.name);
    check(found != nullptr && found->name == h.name);
  }
  return 0;
}
