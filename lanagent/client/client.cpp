#include "client/client.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/client_run.h"
#include "client/commands.h"
#include "kestrun/base/cli.h"
#include "client/json_out.h"
#include "kestrun/base/log.h"

namespace lanagent {

namespace client {
namespace {

constexpr size_t kMaxIfNameOption = 31;
constexpr size_t kDottedField = 15;

// Commands by their -c name; the commands of later request kinds join here.
constexpr ClientCommand kCommands[] = {
    {"discover", hq_client_Discover, JsonForm::kOwn},
    {"discover_standby", hq_client_DiscoverStandby, JsonForm::kOwn},
    {"ping", hq_client_Ping},
    {"cmd", hq_client_OneLineCommand},
    {"try_auth", hq_client_TryAuth},
    {"change_ip", hq_client_ChangeIP},
    {"change_ip_if_set", hq_client_ChangeIP_IF_Set},
    {"get_if_info", hq_client_GetIfInfo, JsonForm::kObject},
    {"get_if_info_detail", hq_client_GetIfInfoDetail, JsonForm::kObject},
    {"get_feature", hq_client_GetFeature, JsonForm::kObject},
    {"set_feature", hq_client_SetFeature, JsonForm::kObject},
    {"get_backup_info", hq_client_GetBackupInfo, JsonForm::kObject},
    {"filesend", hq_client_FileSend},
    {"firmup", hq_client_Firmup},
    {"info_raid", hq_client_InfoRaid, JsonForm::kArray},
    {"get_raid_info", hq_client_GetRaidInfo, JsonForm::kObject},
    {"get_hdd_info_detail", hq_client_GetHDDInfoDetail, JsonForm::kArray},
    {"get_lvm_info_detail", hq_client_GetLVMInfoDetail, JsonForm::kArray},
    {"get_lvm_volume_info", hq_client_GetLVMVolumeInfo, JsonForm::kArray},
    // Beyond the PC utility's own commands: the status monitor's codes and the
    // clock.
    {"get_error_state", hq_client_GetErrorState, JsonForm::kArray},
    {"get_clock_state", hq_client_GetClockState, JsonForm::kArray},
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

std::string cut(const char* text, size_t n) { return std::string(text).substr(0, n); }

// -R and -S: an address, or "0" to clear.
void dns_option(ClientRun& run, const char* arg, uint32_t* addr, uint16_t* clear, const char* clear_text) {
  *addr = dotted_value(arg);
  *clear = *addr == 0 ? 1 : 0;
  if (run.verbose()) {
    if (*clear != 0) std::puts(clear_text);
    std::printf("change flag : %s\n", arg);
  }
}

// The file send and firmware update keep -F, -D and -P apart.
void update_option(UpdateOptions& u, int c, const char* arg) {
  switch (c) {
    case 'F': u.file = arg; break;
    case 'D': u.dest = arg; break;
    case 'P':
      wipe(u.password);
      u.password = arg;
      u.password_given = true;
      break;
    case 'q': u.quiet = true; break;
    case 'T': u.firm_type = static_cast<uint32_t>(std::strtoul(arg, nullptr, 0)); break;
    case 'U': u.product_id = static_cast<uint32_t>(std::strtoul(arg, nullptr, 16)); break;
    default: break;
  }
}

constexpr char kClient[] = "lanagent_client";

// A value that is not what its option stands for is named on standard error;
// the run then ends before anything is sent.
bool address_value(int letter, const char* arg, bool zero_clears, uint32_t* out) {
  if (zero_clears && std::strcmp(arg, "0") == 0) {
    *out = 0;
    return true;
  }
  if (kestrun::parse_ipv4(arg, out)) return true;
  const char what[] = {'-', static_cast<char>(letter), '\0'};
  kestrun::complain_bad_value(kClient, what, arg, zero_clears ? "an IPv4 address (or 0)" : "an IPv4 address");
  return false;
}

bool hex_value(int letter, const char* arg, uint32_t* out) {
  uint64_t v = 0;
  if (kestrun::parse_unsigned(arg, 16, UINT32_MAX, &v)) {
    *out = static_cast<uint32_t>(v);
    return true;
  }
  const char what[] = {'-', static_cast<char>(letter), '\0'};
  kestrun::complain_bad_value(kClient, what, arg, "a hexadecimal number");
  return false;
}

bool mac_value(const char* arg, MacAddr* mac) {
  unsigned b[6] = {};
  int used = 0;
  bool ok = std::strlen(arg) <= 17 &&
            std::sscanf(arg, "%2x:%2x:%2x:%2x:%2x:%2x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &used) == 6 &&
            arg[used] == '\0';
  for (const char* p = arg; ok && *p != '\0'; ++p) ok = std::isxdigit(static_cast<unsigned char>(*p)) || *p == ':';
  if (!ok) {
    kestrun::complain_bad_value(kClient, "-M", arg, "a MAC address (xx:xx:xx:xx:xx:xx)");
    return false;
  }
  for (size_t i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(b[i]);
  return true;
}

// The update commands' targets: each -I adds its addresses (a comma list); the
// first address of the option is also the single-update target. False after
// naming an element that is not an address.
bool add_targets(ClientRun& run, int letter, const char* arg) {
  std::string_view rest(arg);
  bool first = true;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string one(rest.substr(0, comma));
    if (!one.empty()) {
      uint32_t ip = 0;
      if (!address_value(letter, one.c_str(), false, &ip)) return false;
      run.update.targets.push_back(ip);
      if (first) run.target.ip = ip;
      first = false;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (first) return address_value(letter, arg, false, &run.target.ip);
  return true;
}

constexpr int kOptionAll = 0x100;

// Options are taken in order; a later one overwrites an earlier one. False after
// the usage text, or after naming a value that is not what its option stands for.
bool parse_options(ClientRun& run, int argc, char** argv) {
  static const option kLong[] = {
      {"json", no_argument, nullptr, 'j'}, {"all", no_argument, nullptr, kOptionAll}, {nullptr, 0, nullptr, 0}};
  optind = 1;
  opterr = 0;  // a refused option is named once below
  int c;
  while ((c = getopt_long(argc, argv, "vdhi:c:f:g:p:sM:H:I:J:C:P:F:V:G:R:S:D:qT:U:j", kLong, nullptr)) != -1) {
    switch (c) {
      case 'j': run.json_wanted = true; break;
      case 'i':
        run.ifname = cut(optarg, kMaxIfNameOption);
        if (run.verbose()) std::printf("assigned intreface : %s\n", run.ifname.c_str());
        break;
      case 'c':
        if (run.verbose()) std::printf("cmd:%s\n", optarg);
        run.command = find_command(optarg);
        break;
      case 'd': run.flags |= kClientDebug; break;
      case 'v': run.flags |= kClientVerbose; break;
      case 's': run.flags |= kClientShow; break;
      case 'f':
        if (!hex_value(c, optarg, &run.flag_filter)) return false;
        if (run.verbose()) std::printf("flag filter 0x%x\n", run.flag_filter);
        break;
      case 'p':
        if (!hex_value(c, optarg, &run.product_filter)) return false;
        if (run.verbose()) std::printf("product_id filter 0x%x\n", run.product_filter);
        break;
      case 'I':
        if (!add_targets(run, c, optarg)) return false;
        run.target.match_cond |= kMatchIp;
        break;
      case 'M':
        if (!mac_value(optarg, &run.target.mac)) return false;
        run.target.match_cond |= kMatchMac;
        break;
      case 'H':
        run.target.hostname = cut(optarg, kHostnameField);
        run.target.match_cond |= kMatchHostname;
        break;
      case 'C': case 'F': case 'P':
        wipe(run.argument);
        run.argument = cut(optarg, kTextBuffer - 1);
        update_option(run.update, c, optarg);
        break;
      case 'T': case 'U': {
        uint64_t v = 0;
        if (!kestrun::parse_unsigned(optarg, c == 'U' ? 16 : 0, UINT32_MAX, &v)) {
          const char what[] = {'-', static_cast<char>(c), '\0'};
          kestrun::complain_bad_value(kClient, what, optarg, c == 'U' ? "a hexadecimal number" : "a number");
          return false;
        }
        update_option(run.update, c, optarg);
        break;
      }
      case 'D': case 'q': update_option(run.update, c, optarg); break;
      case 'V': run.value = cut(optarg, kTextBuffer - 1); break;
      case 'g':
        run.change.interface = cut(optarg, kMaxIfNameOption);
        if (run.verbose()) std::printf("assigned change intreface : %s\n", run.change.interface.c_str());
        break;
      case 'G':
        if (!address_value(c, optarg, false, &run.change.ip)) return false;
        break;
      case 'J':
        run.change.state_given = 1;
        run.change.state = optarg;
        run.update.jobs = optarg;
        break;
      case kOptionAll: run.update.all = true; break;
      case 'R':
        if (!address_value(c, optarg, true, &run.change.dns1)) return false;
        dns_option(run, optarg, &run.change.dns1, &run.change.dns1_clear, "change dns1 clear"); break;
      case 'S':
        if (!address_value(c, optarg, true, &run.change.dns2)) return false;
        dns_option(run, optarg, &run.change.dns2, &run.change.dns2_clear, "change dns2 clear"); break;
      case 'h':
        usage();
        return false;
      default:
        if (optopt != 0 && std::strchr("icfgpMHIJCPFVGRSDTU", optopt) != nullptr)
          kestrun::complain_missing_value(kClient, optopt);
        else
          kestrun::complain_unknown_option(kClient, optopt, argv, optind);
        usage();
        return false;
    }
  }
  return true;
}

}  // namespace

// The run of a command in its JSON form: the document on standard output, a
// failure as a non-zero status with its message on standard error.
int json_run(ClientRun& run) {
  if (run.command == nullptr || run.command->json == JsonForm::kNone) {
    std::fflush(stdout);
    std::fprintf(stderr, "-j: %s has no JSON form\n", run.command != nullptr ? run.command->name : "no command");
    return -1;
  }
  JsonOutput out;
  if (!json_begin(run, out)) {
    std::fprintf(stderr, "-j: no standard output\n");
    return -1;
  }
  const int result = run.command->handler(run);
  std::fflush(stdout);
  int status = run.exit_status != 0 ? run.exit_status : result != 0 ? 1 : 0;
  const JsonForm form = run.command->json;
  if (status == 0 && form != JsonForm::kOwn) {
    const bool written = form == JsonForm::kArray ? json_write(out, out.replies)
                                                  : !out.replies.empty() && json_write(out, out.replies.front());
    if (!written) status = 1;
  }
  close(out.fd);
  return status;
}

uint32_t dotted_value(const char* text) {
  char field[kDottedField + 1] = {};
  std::strncpy(field, text, kDottedField);
  uint32_t v = 0;
  const char* p = field;
  for (int shift = 24; shift >= 0; shift -= 8) {
    v |= static_cast<uint32_t>(std::strtoul(p, nullptr, 10)) << shift;
    p = std::strchr(p, '.');
    if (p == nullptr) break;
    ++p;
  }
  return v;
}

}  // namespace client

int client_main(int argc, char** argv) {
  client::ClientRun run;
  if (!client::parse_options(run, argc, argv)) return -1;
  kestrun::debug_set(run.debug() ? 1 : 0, stdout);
  if (run.ifname.empty()) {
    std::puts("-i <iface> must be set.");
    client::usage();
    return -1;
  }
  if (!run.json_wanted) {
    if (run.command != nullptr) run.command->handler(run);
    // A stop signal that came while a permit was open ends the run once the
    // permit is closed again.
    if (run.stop_signal != 0) {
      std::printf("stopped by signal %d\n", run.stop_signal);
      run.exit_status = 128 + run.stop_signal;
    }
    std::fflush(stdout);
    return run.exit_status;
  }
  return client::json_run(run);
}

}  // namespace lanagent
