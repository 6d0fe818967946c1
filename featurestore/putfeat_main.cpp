// putfeat: changes model features in the flash feature store, or repairs or clears
// its checksums.
//   putfeat [-v] [-f] [-p STORE] [--fix-crc | --clr-crc] [KEYWORD=VALUE ...]
// Without KEYWORD=VALUE arguments the lines are read from standard input (showfeat's
// output can be fed back as it is).
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>

#include "feature_io.h"
#include "kestrun/base/cli.h"
#include "store.h"

using namespace kestrun::feat;

namespace {

void usage() {
  std::fputs(
      "usage: putfeat [-f] [-p STORE] KEYWORD=VALUE ...\n"
      "       putfeat [-f] [-p STORE] < LINES\n"
      "       putfeat --fix-crc | --clr-crc [-p STORE]\n"
      "       putfeat -v | --version | --help\n"
      "Changes the model's features in the flash feature store. Without\n"
      "KEYWORD=VALUE arguments the lines are read from standard input (showfeat's\n"
      "output can be fed back as it is).\n"
      "  -f         write even when a checksum is wrong\n"
      "  -p STORE   the store (default /dev/mtdblock0, or /boot/nas_feature)\n",
      stdout);
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"fix-crc", no_argument, nullptr, 'F'},
      {"clr-crc", no_argument, nullptr, 'C'},
      {"help", no_argument, nullptr, 'H'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  const char* path = nullptr;
  bool force = false;
  bool fix = false;
  bool clear = false;
  opterr = 0;  // a refused option is named once below
  for (int c; (c = getopt_long(argc, argv, "+:vfp:", kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'v':
      case 'V':
        print_tool_version("putfeat", stdout);
        return 0;
      case 'H':
        usage();
        return 0;
      case ':':
        kestrun::complain_missing_value("putfeat", optopt);
        return 1;
      case 'f': force = true; break;
      case 'p': path = optarg; break;
      case 'F': fix = true; break;
      case 'C': clear = true; break;
      default:
        kestrun::complain_unknown_option("putfeat", optopt, argv, optind);
        return 1;
    }
  }
  Store store;
  if (!store.open(path != nullptr ? path : default_store_path(), Store::Access::kWrite)) return 1;
  EnvArea& area = store.area();
  const int bad = area.checksum_errors();

  // A repair goes before a clearing when both are asked for; each ends the run.
  if (fix) {
    if (bad != 0 && !store.write_back(true)) return 1;
    store.release();
    return 0;
  }
  if (clear) {
    area.clear_features();
    if (!store.write_back(false)) return 1;
    store.release();
    return 0;
  }
  if (bad != 0 && !force) {
    report_checksum_errors(bad, stderr);
    return 1;
  }
  std::span<const char* const> args(argv + optind, static_cast<size_t>(argc - optind));
  if (args.empty()) {
    // Someone at a terminal: say what is awaited instead of waiting in silence.
    if (isatty(STDIN_FILENO) == 1)
      std::fputs("putfeat: reading KEYWORD=VALUE lines from standard input; end them with Ctrl-D "
                 "(putfeat --help for more)\n",
                 stderr);
    set_from_stream(area, stdin, stderr);
  }
  else set_from_arguments(area, args, stderr);
  if (!store.write_back(true)) return 1;
  return store.release();
}
