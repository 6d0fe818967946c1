// The system group database, read once per run.
#include "system_groups.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace confsmith {

const SystemGroup* SystemGroups::find(std::string_view name) const {
  auto it = index.find(std::string(name));
  return it == index.end() ? nullptr : &records[it->second];
}

bool parse_system_group_line(std::string_view line, SystemGroup* out) {
  if (size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  const size_t c1 = line.find(':');
  if (c1 == std::string_view::npos) return false;
  const size_t c2 = line.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  const size_t c3 = line.find(':', c2 + 1);
  if (c3 == std::string_view::npos) return false;
  out->name.assign(line.substr(0, std::min<size_t>(c1, 49)));
  out->gid.assign(line.substr(c2 + 1, std::min<size_t>(c3 - c2 - 1, 13)));
  out->members.assign(line.substr(c3 + 1));
  return true;
}

int load_system_groups(SystemGroups* groups) {
  close_groupinfo(groups);
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path(kSystemGroupFile), &text)) {
    std::fprintf(stderr, "Can't Open : %s\n", kSystemGroupFile);
    groups->count = -1;
    return -1;
  }
  try {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      end = end == std::string::npos ? text.size() : end + 1;
      SystemGroup g;
      if (!parse_system_group_line(std::string_view(text).substr(pos, end - pos), &g)) break;
      const int n = static_cast<int>(groups->records.size());
      if (debug > 0) {
        std::printf("%d: GroupName = %s\n", n, g.name.c_str());
        std::printf("%d: GroupID = %s\n", n, g.gid.c_str());
        std::printf("%d: GroupUser = %s\n", n, g.members.c_str());
      }
      groups->index.try_emplace(g.name, groups->records.size());
      groups->records.push_back(std::move(g));
      pos = end;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Can't allocate memory\n");
    groups->count = -1;
    return -1;
  }
  groups->count = static_cast<int>(groups->records.size());
  return groups->count;
}

void close_groupinfo(SystemGroups* groups) {
  groups->records.clear();
  groups->index.clear();
  groups->count = 0;
}

}  // namespace confsmith
