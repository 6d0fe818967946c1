// The firewall command helper: closes service ports per network interface with
// packet-filter rules, from a service list file such as
//
//   samba<>1<>0;        samba open on eth0, closed on eth1
//   ftp<>1<>1<>;        the form --def_config writes: open everywhere
//
// A flag "0" closes the service on that interface; any other text leaves it open.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"

namespace {

constexpr char kServicePorts[] = "/etc/tavik/service_ports";
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 11;
constexpr size_t kMaxConfigPath = 1024;

struct Service {
  const char* name;
  int ports[5];
  int count;
};

const Service kServices[] = {
    {"samba", {137, 138, 139, 445, 515}, 5},
    {"atalk", {548, 5353, 32773}, 3},
    {"ftp", {21}, 1},
    {"nfs", {111, 2049}, 2},
    {"sftp", {22}, 1},
    {"backup", {22939, 873, 8873}, 3},
    {"twonky", {9050, 1900, 9080}, 3},
    {"itunes", {3689}, 1},
    {"lanagentity", {22936}, 1},
    {"lantern", {3000}, 1},
    {"bittorrent", {6881, 9090}, 2},
    {"sleepwarden", {9}, 1},
    {"netdoor", {9000}, 1},
    {"iscsi", {3260}, 1},
    {"webui", {80}, 1},
    {"webui_ssl", {443}, 1},
};

const Service* find_service(std::string_view name) {
  for (const Service& s : kServices)
    if (name == s.name) return &s;
  return nullptr;
}

// The model's port count, without the printing a command line would get.
int network_ports() {
  const int saved = from_cmdline;
  from_cmdline = 0;
  const int n = LibKestrunBin_GetConfValByKey("DEVICE_NETWORK_NUM");
  from_cmdline = saved;
  return n;
}

void usage() {
  std::printf("\nKESTRUN INC. NAS firewall utility Ver.%d.%02d\n\n", kVersionMajor, kVersionMinor);
  static const char* const kLines[] = {
      "Usage   : firewall [ope]\n",
      "Bellows are acceptable operation([ope])",
      "  --start      : Start firewall. ",
      "  --stop       : Stop firewall. (Flush all talbes rules.",
      "  --restart    : Restart firewall.",
      "  --config     : Specify config file to use.",
      "  --def_config : Generate(modify to) default config file.",
      "  --ports_list : Show target ports list.",
      "  --version    : Show version.",
      "  --help       : Show this message.",
      "",
  };
  for (const char* line : kLines) std::printf("%s\n", line);
}

int write_default_config() {
  const int ports = network_ports();
  std::string flags;
  for (int i = 0; i < ports; ++i) flags += "1<>";
  std::string text;
  for (const Service& s : kServices) text.append(s.name).append("<>").append(flags).append(";\n");
  if (kestrun::replace_file(kestrun::sys_path(kServicePorts), text, 0644) != 0) {
    std::printf("Can't open config file(%s)\n", kServicePorts);
    return -1;
  }
  return 0;
}

int print_ports_list() {
  std::printf("%s\n", "\n----- Service name and ports list -----\n");
  for (const Service& s : kServices) {
    std::printf("%16s :", s.name);
    for (int i = 0; i < s.count; ++i) std::printf("%6d", s.ports[i]);
    std::printf("\n");
  }
  return 0;
}

void iptables(std::vector<std::string> args) {
  std::fflush(stdout);  // our table first, then whatever the tool says
  kestrun::RunSpec spec;
  spec.argv = std::move(args);
  spec.argv.insert(spec.argv.begin(), "iptables");
  kestrun::run_tool(spec);
}

// Four rules a port: nothing reaches the service through the interface, and
// nothing the service sends leaves through it. (Outgoing packets are matched by
// their source port: the appliance's own clients talking to a remote port of the
// same number are left alone.)
void close_service(const Service& s, const std::string& ifname) {
  for (int i = 0; i < s.count; ++i) {
    const std::string port = std::to_string(s.ports[i]);
    for (const char* proto : {"tcp", "udp"})
      iptables({"-A", "INPUT", "-p", proto, "--dport", port, "-j", "DROP", "-i", ifname});
    for (const char* proto : {"tcp", "udp"})
      iptables({"-A", "OUTPUT", "-p", proto, "--sport", port, "-j", "DROP", "-o", ifname});
  }
}

// The '<>'-separated fields of a list line, without its line end and closing ';'.
std::vector<std::string_view> list_fields(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  if (!line.empty() && line.back() == ';') line.remove_suffix(1);
  std::vector<std::string_view> out;
  for (;;) {
    const size_t sep = line.find("<>");
    out.push_back(line.substr(0, sep));
    if (sep == std::string_view::npos) return out;
    line = line.substr(sep + 2);
  }
}

void apply_line(std::string_view line, int ports, bool bonded) {
  const std::vector<std::string_view> fields = list_fields(line);
  std::printf("%20.*s | ", static_cast<int>(fields[0].size()), fields[0].data());
  const Service* s = find_service(fields[0]);
  if (s == nullptr) return;
  const int columns = bonded ? 1 : ports;
  for (int i = 0; i < columns; ++i) {
    const bool closed = static_cast<size_t>(i) + 1 < fields.size() && fields[static_cast<size_t>(i) + 1] == "0";
    std::printf("%s", closed ? "  D  | " : "     | ");
    if (closed) close_service(*s, bonded ? std::string("bond0") : "eth" + std::to_string(i));
  }
  std::printf("\n");
}

// The list file to apply: the one asked for when it is there, else the default.
bool choose_list(const char* requested, std::string* path) {
  if (requested != nullptr) {
    if (std::strlen(requested) > kMaxConfigPath) {
      std::printf("Can't find valid config file!\n");
      return false;
    }
    if (IsFileExist(requested)) {
      *path = requested;
      return true;
    }
    std::printf("Requested config file is not exist! Using default config ... \n");
  }
  *path = kestrun::sys_path(kServicePorts);
  if (IsFileExist(path->c_str())) return true;
  std::printf("Default config file is not exist!\n");
  std::printf("Can't find valid config file!\n");
  return false;
}

int apply_list(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "re");
  if (fp == nullptr) {
    std::printf("Can't open file(%s)\n", path.c_str());
    return 0;
  }
  const int ports = network_ports();
  const bool bonded = LibKestrunBin_IsBondingMode() == 1;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, fp)) >= 0) apply_line(std::string_view(line, static_cast<size_t>(n)), ports, bonded);
  std::free(line);
  std::fclose(fp);
  return 0;
}

enum class Action { kNone, kStart, kStop, kRestart };

}  // namespace

extern "C" {

int LibKestrunBin_FirewallEntry(int argc, char** argv) {
  if (argc < 2 || argv == nullptr) {
    usage();
    return -1;
  }
  enum { kOptStart = 256, kOptStop, kOptRestart, kOptConfig, kOptDefConfig, kOptPortsList };
  static const option kLong[] = {
      {"start", no_argument, nullptr, kOptStart},
      {"stop", no_argument, nullptr, kOptStop},
      {"restart", no_argument, nullptr, kOptRestart},
      {"config", required_argument, nullptr, kOptConfig},
      {"def_config", no_argument, nullptr, kOptDefConfig},
      {"ports_list", no_argument, nullptr, kOptPortsList},
      {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  Action action = Action::kNone;
  const char* config = nullptr;
  optind = 0;  // a fresh scan for every call in the process
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "hv", kLong, nullptr)) != -1) {
    switch (c) {
      case kOptStart:
        action = Action::kStart;
        break;
      case kOptStop:
        action = Action::kStop;
        break;
      case kOptRestart:
        action = Action::kRestart;
        break;
      case kOptConfig:
        config = optarg;
        break;
      case kOptDefConfig:
        return write_default_config();
      case kOptPortsList:
        return print_ports_list();
      case 'v':
        std::printf("Ver.%d.%02d\n", kVersionMajor, kVersionMinor);
        return 0;
      default:  // -h, --help, and an option we do not know
        usage();
        return -1;
    }
  }
  if (action == Action::kNone) return 0;
  iptables({"-F"});
  if (action == Action::kStop) return 0;
  std::string path;
  if (!choose_list(config, &path)) return 0;
  return apply_list(path);
}

}  // extern "C"
