// The logical volume list, read once per run.
#include "lvlist.h"

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "utils.h"

namespace confsmith {

bool parse_lvlist_line(std::string_view line, LvVolume* out) {
  // The library's field picker: '<' and '>' each delimit, runs count as one,
  // the text is cut at its first LF.
  const std::string src(line);
  std::string dst(src.size() + 1, '\0');
  if (LibKestrunBin_GetSpecifiedKey(dst.data(), dst.size(), src.c_str(), "<>", 1) != 0) return false;
  dst.resize(dst.find('\0'));
  out->field = dst;
  out->name = dst.find("/dev/") != std::string::npos ? dst.substr(std::min<size_t>(4, dst.size())) : dst;
  return true;
}

int load_lvlist(LvList* list) {
  list->volumes.clear();
  list->count = 0;
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path(kLvListFile), &text)) {
    list->count = -1;
    return -1;
  }
  size_t pos = 0;
  int lines = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    LvVolume v;
    if (parse_lvlist_line(std::string_view(text).substr(pos, end - pos), &v)) list->volumes.push_back(std::move(v));
    ++lines;
    pos = end;
  }
  list->count = lines;
  return lines;
}

std::string lv_mount_point(std::string_view base, const LvVolume& volume) {
  std::string path(base);
  path += volume.name;
  return path;
}

bool lv_name_is_safe(std::string_view name) {
  bool any = false;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(pos, slash - pos);
    if (!part.empty()) {
      if (!name_is_safe(part)) return false;
      any = true;
    }
    pos = slash + 1;
  }
  return any;
}

}  // namespace confsmith
