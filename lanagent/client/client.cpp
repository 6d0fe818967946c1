#include "client/client.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kestrun/base/log.h"
#include "service/state.h"

namespace lanagent {
namespace {

constexpr uint32_t kClientDebug = 0x1;
constexpr uint32_t kClientShow = 0x10;
constexpr uint32_t kClientVerbose = 0x20;
constexpr size_t kMaxIfNameOption = 31;

// Settings of one run.
struct ClientRun {
  std::string ifname;
  const struct ClientCommand* command = nullptr;
};

using ClientHandler = int (*)(ClientRun& run);

struct ClientCommand {
  const char* name;
  ClientHandler handler;
};

int hq_client_Ping(ClientRun&) {
  kestrun::debug_print("-- hq_client_Ping\n");
  return 0;
}

// Commands by their -c name; the commands of each request kind join as their
// handlers do.
constexpr ClientCommand kCommands[] = {
    {"ping", hq_client_Ping},
};

const char* const kUsage[] = {
    "Usage: ",
    " -i <device name> ",
    " -c <command> \n    command:discover,ping,discover_standby,cmd,get_feature,set_feature,get_if_info,"
    "get_if_info_detail,get_backup_info, get_raid_info, get_hdd_info_detail, info_raid, change_ip_if_set, "
    "get_lvm_info_detail, get_lvm_volume_info\n",
    " -f <flag filter code:0x**> : this is available with -c discover option.",
    " -p <product_id filter code:0x**> : this is available with -c discover option.",
    " -s : (S)how result : this is available with -c discover option.",
    " -d : running at debug mode.",
    " -v : (V)erbose mode",
    " -H : (H)ostname to send one command.",
    " -g : (g)When 'Change_ip_if_set' is used, the interface is setting. ",
    " -G : (G)When 'Change_ip_if_set' is used, the IP address is setting. ",
    "      When the IP address is not setting, it is DHCP mode ",
    " -J : (J)When 'Change_ip_if_set' is used, ",
    "      on : Enables the interface. ",
    "      off: Disable the interface. ",
    " -I : (I)p address to send one command.",
    " -M : (M)ac address to send one command.",
    " -C : (C)ommand to run on target.",
    " -F : (F)eature name.",
    " -V : (V)alue of feature.",
    "      one of H/I/M argument is must be specified ",
    "      if you want to use one command!",
    " -R : (R)When 'Change_ip_if_set' is used, the DNS1 is setting. '-R 0' is clear.",
    " -S : (S)When 'Change_ip_if_set' is used, the DNS2 is setting. '-S 0' is clear.",
    "",
    " Example: lanagent_client -c cmd -i eth0 -I 192.168.11.3 -C \"ls -la\"",
    " Example: lanagent_client -c get_lvm_info_detail -i eth0 -C 110",
};

void usage() {
  for (const char* line : kUsage) std::puts(line);
}

const ClientCommand* find_command(std::string_view name) {
  for (const ClientCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

int client_main(int argc, char** argv) {
  ClientRun run;
  uint32_t flags = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "vdhi:c:f:g:p:sM:H:I:J:C:P:F:V:G:R:S:")) != -1) {
    switch (c) {
      case 'i':
        run.ifname = std::string(optarg).substr(0, kMaxIfNameOption);
        if (flags & kClientVerbose) std::printf("assigned intreface : %s\n", run.ifname.c_str());
        break;
      case 'c':
        if (flags & kClientVerbose) std::printf("cmd:%s\n", optarg);
        run.command = find_command(optarg);
        break;
      case 'd':
        flags |= kClientDebug;
        break;
      case 'v':
        flags |= kClientVerbose;
        break;
      case 's':
        flags |= kClientShow;
        break;
      case 'f': case 'g': case 'p': case 'M': case 'H': case 'I': case 'J':
      case 'C': case 'P': case 'F': case 'V': case 'G': case 'R': case 'S':
        // Taken by the commands that use them.
        break;
      default:
        usage();
        return -1;
    }
  }
  set_run_flags(flags);
  if (run.ifname.empty()) {
    std::puts("-i <iface> must be set.");
    usage();
    return -1;
  }
  if (run.command != nullptr) run.command->handler(run);
  return 0;
}

}  // namespace lanagent
