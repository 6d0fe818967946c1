// The system's group database (/etc/group): which users each group holds, for
// the FTP configuration, which names the members of a share's groups.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace confsmith {

inline constexpr char kSystemGroupFile[] = "/etc/group";

// One line "name:password:gid:members".
struct SystemGroup {
  std::string name;     // 49 characters
  std::string gid;      // 13 characters
  std::string members;  // the rest of the line: comma-separated user names
};

struct SystemGroups {
  int count = 0;  // records read, or -1 when the file cannot be read
  std::vector<SystemGroup> records;

  // The first record of the name, or null.
  const SystemGroup* find(std::string_view name) const;

  std::unordered_map<std::string, size_t> index;  // name -> first record
};

// Parses one line (its newline, if any, included). False when the line lacks
// one of the three ':' separators: reading stops there.
bool parse_system_group_line(std::string_view line, SystemGroup* out);

// Reads /etc/group whole lines at a time, up to the first line without its
// separators. The result is the number of records, or -1 ("Can't Open : PATH" on
// standard error). The list is cleared first.
int load_system_groups(SystemGroups* groups);
void close_groupinfo(SystemGroups* groups);

}  // namespace confsmith
