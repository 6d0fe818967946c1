#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/cli.h"
#include "kestrun/base/paths.h"
#include "panelctl.h"

namespace panelctl {
namespace {

constexpr const char* kVersion = "1.14";
constexpr const char* kBuildDate = "Oct 28 2013";
constexpr size_t kConfigLine = 63;      // 62 characters and the terminator
constexpr size_t kDeviceArgument = 255;  // -i takes at most this much

}  // namespace

Config read_config(FILE* out) {
  Config conf;
  FILE* f = std::fopen(kestrun::sys_path(kConfigFile).c_str(), "re");
  if (f == nullptr) return conf;
  char line[kConfigLine];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    int debug = 0;
    if (const char* dev = std::strstr(line, "devname=")) {
      conf.device = dev + std::strlen("devname=");
      std::fprintf(out, "conf:devname=[%s]\n", conf.device.c_str());
    } else if (std::sscanf(line, "debug=%d", &debug) == 1) {
      conf.debug = debug;
      std::fprintf(out, "conf:debug=%d\n", conf.debug);
    }
  }
  std::fclose(f);
  return conf;
}

Options parse_options(int argc, char** argv) {
  Options opt;
  optind = 0;  // a fresh scan (the tests parse many command lines)
  opterr = 0;  // a refused option is named once below, not a line per letter
  int ch;
  // '+': stop at -a's argument instead of reordering the words after it.
  while ((ch = getopt(argc, argv, "+:d:t:i:lpfa:b")) != -1) {
    switch (ch) {
      case 'a':
        opt.command_index = optind - 1;
        opt.command.push_back(optarg);
        for (int i = optind; i < argc; ++i) opt.command.push_back(argv[i]);
        return opt;
      case 'd':
        if (!kestrun::parse_int(optarg, &opt.debug, 0)) {
          kestrun::complain_bad_value("panelctl", "debug level", optarg, "a number");
          opt.bad_option = true;
          return opt;
        }
        break;
      case 'i':
        opt.device.assign(optarg, strnlen(optarg, kDeviceArgument));
        opt.device_given = true;
        break;
      case 'p':
        opt.watch = true;
        break;
      case 'f':
        opt.foreground = true;
        break;
      case 'b':
        opt.init_port = true;
        break;
      case 't':
      case 'l':
        break;
      case ':':
        kestrun::complain_missing_value("panelctl", optopt);
        opt.bad_option = true;
        return opt;
      default:
        kestrun::complain_unknown_option("panelctl", optopt, argv, optind);
        opt.bad_option = true;
        return opt;
    }
  }
  return opt;
}

void print_usage(FILE* out) {
  std::fprintf(out, "Usage: panelctl ver.%s(%s) OPTION\n", kVersion, kBuildDate);
  for (const char* line : {" for OPTION", "  -d{0,1,2,3} : set debug level", "                bit0:function trace",
                           "                bit1:pakcet trace", "  -i FILE : communication device(/dev/ttyS0)",
                           "  -l      : for local debug", "  -p      : micon watch daemon",
                           "  -f      : no fork for micon watch daemon"})
    std::fprintf(out, "%s\n", line);
}

void build_controller(Controller* c, const Config& conf, const Options& opt, int usb_rails) {
  MiconCommon_Constructor(c);
  Constructor(c);
  c->debug = opt.debug >= 0 ? opt.debug : conf.debug;
  c->usb_rails = usb_rails;
  c->device_is_fixed = !opt.device_given;
  c->ops.SetDeviceName(c, opt.device_given ? opt.device.c_str() : conf.device.c_str());
  if (c->debug & kTraceFile) c->ops.SetPktlogFile(c, kTraceFilePath);
}

int command_run(const Config& conf, const Options& opt, int usb_rails) {
  Controller c;
  build_controller(&c, conf, opt, usb_rails);
  auto fail = [&](bool also_stderr) {
    std::printf("err: %s\n", c.ops.GetLastError(&c));
    if (also_stderr) std::fprintf(stderr, "err: %s\n", c.ops.GetLastError(&c));
    c.ops.destructor(&c);
    std::fflush(stdout);
    return 255;
  };
  if (opt.init_port && c.ops.InitDevicePort(&c) < 0) return fail(false);
  if (c.ops.Initialize(&c) < 0) return fail(true);
  if (c.debug & kTraceFile) {
    std::printf("idx=%d %s\n", opt.command_index, opt.command.front());
    c.ops.log_message(&c, ">> cmd=%s\n", opt.command.front());
  }
  std::vector<char*> words = opt.command;
  words.push_back(nullptr);
  if (c.ops.argCmd(&c, static_cast<int>(opt.command.size()), words.data()) < 0) return fail(false);
  c.ops.destructor(&c);
  std::fflush(stdout);
  return 0;
}

}  // namespace panelctl
