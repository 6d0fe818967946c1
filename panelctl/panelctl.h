// panelctl's command line, configuration and the two ways it runs: one command,
// or the watch daemon.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "controller.h"

namespace panelctl {

constexpr const char* kConfigFile = "/etc/panelctl.conf";
constexpr const char* kPidFile = "/var/run/panelctl.pid";

struct Config {
  std::string device = kDefaultDevice;
  int debug = 0;
};

// Reads the configuration file, printing each line it takes on `out`.
Config read_config(FILE* out);

struct Options {
  int debug = -1;  // -d; -1 when not given
  std::string device;
  bool device_given = false;
  bool watch = false;       // -p
  bool foreground = false;  // -f
  bool init_port = false;   // -b
  bool bad_option = false;
  // -a: the command and its arguments, everything from the option's argument on.
  int command_index = -1;
  std::vector<char*> command;
};

// Parses "d:t:i:lpfa:b". Everything after -a belongs to the command, even words
// that look like options.
Options parse_options(int argc, char** argv);

void print_usage(FILE* out);

// Builds the controller (base, then model layer) as a run of the program does.
void build_controller(Controller* c, const Config& conf, const Options& opt, int usb_rails);

// One command; returns the exit status.
int command_run(const Config& conf, const Options& opt, int usb_rails);

// The watch daemon; returns the exit status of the starting process.
int watch_daemon(const Config& conf, const Options& opt, int usb_rails);

}  // namespace panelctl
