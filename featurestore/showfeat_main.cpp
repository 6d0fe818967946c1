// showfeat: prints the model features of the flash feature store as KEYWORD=VALUE
// lines (the feature file /etc/nas_feature is its output).
//   showfeat [-v] [-p STORE] [-o START] [-c COUNT] [-l] [KEYWORD ...]
#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "feature_io.h"
#include "kestrun/base/cli.h"
#include "store.h"

using namespace kestrun::feat;

namespace {

void usage() {
  std::fputs(
      "usage: showfeat [-p STORE] [-o START] [-c COUNT] [KEYWORD ...]\n"
      "       showfeat [-p STORE] -l\n"
      "       showfeat -v | --version | --help\n"
      "Prints the features of the flash feature store as KEYWORD=VALUE lines.\n"
      "  -p STORE   the store (default /dev/mtdblock0, or /boot/nas_feature)\n"
      "  -o START   the first entry of the keyword table to print\n"
      "  -c COUNT   how many entries of the table to walk\n"
      "  -l         how many keywords the store's layout version supports\n",
      stdout);
}

// -o and -c take a whole decimal number.
bool number_option(int letter, const char* arg, int64_t* out) {
  if (kestrun::parse_decimal(arg, INT64_MIN, INT64_MAX, out)) return true;
  const char what[] = {'-', static_cast<char>(letter), '\0'};
  kestrun::complain_bad_value("showfeat", what, arg, "a number");
  return false;
}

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
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'H'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // a refused option is named once below
  for (int c; (c = getopt_long(argc, argv, "+:vp:o:c:l", kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'v':
      case 'V':
        print_tool_version("showfeat", stdout);
        return 0;
      case 'H':
        usage();
        return 0;
      case 'p': path = optarg; break;
      case 'o':
        if (!number_option(c, optarg, &start)) return 1;
        break;
      case 'c':
        if (!number_option(c, optarg, &count)) return 1;
        break;
      case ':':
        kestrun::complain_missing_value("showfeat", optopt);
        return 1;
      case 'l':
        // Acted on at once, with the store path known so far.
        return print_count(path);
      default:
        kestrun::complain_unknown_option("showfeat", optopt, argv, optind);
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
