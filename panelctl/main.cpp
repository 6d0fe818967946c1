// panelctl: drives the front panel (LEDs, LCD, buzzer, fans, disk and USB power
// rails) for the other programs, one command per run; with -p, or started under a
// name containing "panelmon", it is the panel's watch daemon.
#include <cstring>

#include "gpio.h"
#include "panelctl.h"

int main(int argc, char** argv) {
  const bool panelmon = argc > 0 && std::strstr(argv[0], "panelmon") != nullptr;
  if ((argc < 2 && !panelmon) || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
    panelctl::print_usage(stdout);
    return 0;
  }
  const panelctl::Config conf = panelctl::read_config(stdout);
  const int usb_rails = panelctl::gpio::count_usb_rails();
  const panelctl::Options opt = panelctl::parse_options(argc, argv);
  if (opt.bad_option) return 255;  // named on standard error by the parser
  if (opt.watch || panelmon) return panelctl::watch_daemon(conf, opt, usb_rails);
  if (opt.command.empty()) {
    panelctl::print_usage(stdout);
    return 0;
  }
  return panelctl::command_run(conf, opt, usb_rails);
}
