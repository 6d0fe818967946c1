// alarmkeeper: the status monitor. It reads error and information events from its
// FIFO, keeps the lists of active codes in the status files, and shows them on
// the front panel through panelctl.
#include <unistd.h>

#include <cstdio>

#include "codes.h"
#include "kestrun/base/cli.h"
#include "daemon.h"

int main(int argc, char** argv) {
  alarmkeeper::DaemonOptions opt;
  int ch;
  opterr = 0;
  while ((ch = getopt(argc, argv, "flr")) != -1) {
    switch (ch) {
      case 'f':
        opt.foreground = true;
        break;
      case 'r':
        opt.reload = false;
        break;
      case 'l':
        alarmkeeper::print_supported(stdout);
        return 0;
      default:
        kestrun::complain_unknown_option("alarmkeeper", optopt, argv, optind);
        std::printf("Not support argument\n");
        return 255;
    }
  }
  std::printf("alarmkeeper %s(BuildDate %s %s compiled for %s) Started\n", "ver.1.01", "Oct 28 2013", "16:04:58",
              "KESTRUN NAS Series");
  std::fflush(stdout);
  return alarmkeeper::run_daemon(opt);
}
