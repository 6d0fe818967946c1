// Directory listing (-b DIR): the folders directly under DIR, then DIR itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "confsmith.h"
#include "kestrun_bin.h"

namespace confsmith {
namespace {

constexpr size_t kMaxDirPath = 296;

bool skipped_name(std::string_view name) {
  return name == "." || name == ".." || name == "lost+found" || name == "spool";
}

}  // namespace

int dir_use(const char* dir) {
  if (debug > 0) std::printf("%s in %s: seach %s.\n", "dir_use", "sub_du", dir);
  DIR* d = opendir(dir);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open directory: %s\n", dir);
    return -1;
  }
  std::vector<std::string> names;
  try {
    while (struct dirent* e = readdir(d)) {
      if (skipped_name(e->d_name)) continue;
      // A symlink is not a folder of DIR: its entry is examined, not followed.
      struct stat st {};
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (debug > 0) std::printf("%s in %s: found %s.\n", "dir_use", "sub_du", e->d_name);
      names.emplace_back(e->d_name);
    }
  } catch (const std::bad_alloc&) {
    closedir(d);
    std::fprintf(stderr, "can't allocate memory\n");
    return -1;
  }
  closedir(d);

  const std::string_view base(dir);
  for (const std::string& name : names) {
    std::string path(base);
    if (base != "/") path += '/';
    path += name;
    if (path.size() >= kMaxDirPath) {
      std::fprintf(stderr, "Directory path is too long: length %lu\n", static_cast<unsigned long>(path.size()));
      continue;
    }
    std::printf("\t%s\n", path.c_str());
    if (DIR* sub = opendir(path.c_str())) closedir(sub);
    else std::fprintf(stderr, "cannot open 2nd directory: %s\n", path.c_str());
  }
  std::printf("\t%s\n", dir);
  return 0;
}

}  // namespace confsmith
