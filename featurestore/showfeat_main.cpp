// showfeat: prints the model features of the flash feature store as KEYWORD=VALUE
// lines (the feature file /etc/nas_feature is its output).
//   showfeat [-v] [-p STORE] [-o START] [-c COUNT] [-l] [KEYWORD ...]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "feature_io.h"
#include "store.h"

using namespace kestrun::feat;

namespace {

void usage() { std::fputs("usage: showfeat [-v] [-p STORE] [-o START] [-c COUNT] [-l] [KEYWORD ...]\n", stderr); }

// -l: how many keywords the store's version supports.
int print_count(const char* path) {
  Store store;
  if (!store.open(path != nullptr ? path : default_store_path(), Store::Access::kRead)) return 1;
  std::printf("%d\n", store.area().supported_count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  int64_t start = 0;
  int64_t count = 2147483647;
  for (int c; (c = getopt(argc, argv, "+vp:o:c:l")) != -1;) {
    switch (c) {
      case 'v':
        print_tool_version("showfeat", stdout);
        return 0;
      case 'p': path = optarg; break;
      case 'o': start = std::strtoll(optarg, nullptr, 10); break;
      case 'c': count = std::strtoll(optarg, nullptr, 10); break;
      case 'l':
        // Acted on at once, with the store path known so far.
        return print_count(path);
      default:
        usage();
        return 1;
    }
  }

  Store store;
  if (!store.open(path != nullptr ? path : default_store_path(), Store::Access::kRead)) return 1;
  const EnvArea& area = store.area();
  if (const int bad = area.checksum_errors(); bad != 0) {
    report_checksum_errors(bad, stderr);
    return 1;
  }
  std::span<const char* const> names(argv + optind, static_cast<size_t>(argc - optind));
  if (!names.empty()) print_keywords(area, names, stdout, stderr);
  else print_range(area, start, count, stdout);
  // Output that did not all arrive (a full disk under a redirected feature file) is
  // a failure, not a shorter feature list.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::perror("write");
    return 1;
  }
  return store.release();
}
