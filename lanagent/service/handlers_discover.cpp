// Discover and identity: which discover requests this appliance answers, and the
// discover reply record filled from the settings, the feature file, the interface
// and the firmware files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "misc/ifinfo.h"
#include "misc/misc.h"
#include "protocol/auth.h"
#include "protocol/transport.h"
#include "service/handlers.h"
#include "service/sources.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr uint16_t kServdVersion = 0x0230;
constexpr char kVornVersion[] = "/etc/vorn_version.txt";
constexpr char kTimerStatus[] = "/etc/tavik/timer_status";
constexpr char kDhcpdPid[] = "/var/run/dhcpd.pid";
constexpr char kRouteFile[] = "/proc/net/route";
constexpr char kExpansionFirmware[] = "/etc/kestrun_expansion_firmware";
constexpr char kFailoverStatus[] = "/etc/tavik/failover/fo_status";

// ---- version files --------------------------------------------------------------

struct Version {
  uint8_t major = 0, minor = 0;
};

// "major.minor" as two decimal numbers; no dot gives (major, 0), nothing 0.0.
Version read_version(const char* file) {
  Version v;
  const std::string text = setting(file, "VERSION", 64).value_or("");
  if (text.empty()) return v;
  v.major = static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 10));
  const size_t dot = text.find('.');
  if (dot != std::string::npos) v.minor = static_cast<uint8_t>(std::strtoul(text.c_str() + dot + 1, nullptr, 10));
  return v;
}

std::string read_subversion(const char* file) { return setting(file, "SUBVERSION").value_or(""); }

void read_builddate(const char* file, std::string* field) {
  if (auto v = setting(file, "BUILDDATE")) *field = *v;
}

// ---- state files ----------------------------------------------------------------

enum class TimerStatus { kNone, kSleep, kBackup, kOff };

TimerStatus timer_status() {
  FILE* fp = std::fopen(kestrun::sys_path(kTimerStatus).c_str(), "re");
  if (fp == nullptr) return TimerStatus::kNone;
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  std::rewind(fp);
  char line[16] = {};
  const bool got = std::fgets(line, sizeof line, fp) != nullptr;
  std::fclose(fp);
  if (size < 8) return TimerStatus::kBackup;
  if (!got) return TimerStatus::kNone;
  constexpr struct {
    const char* prefix;
    TimerStatus status;
  } kTypes[] = {{"type=sleep", TimerStatus::kSleep}, {"type=backup", TimerStatus::kBackup}, {"type=off", TimerStatus::kOff}};
  for (const auto& t : kTypes)
    if (std::strncmp(line, t.prefix, std::strlen(t.prefix)) == 0) return t.status;
  return TimerStatus::kNone;
}

// The address setting of the daemon's interface: my_ipaddress, or my_ipaddressN
// for a further port N when the primary port is eth0.
std::string address_setting_key(const std::string& ifname) {
  char primary[64] = {};
  const bool eth0_primary = LibKestrunBin_GetConfValInStringByKey(primary, sizeof primary, "DEVICE_NETWORK_PRIMARY") == 0 &&
                            std::strncmp(primary, "eth0", 4) == 0;
  if (eth0_primary && ifname.size() > 3 && ifname[3] >= '1' && ifname[3] <= '9')
    return "my_ipaddress" + std::to_string(std::strtoul(ifname.c_str() + 3, nullptr, 10));
  return "my_ipaddress";
}

bool dhcp_client_running() {
  const std::string state = setting(kDhcpStateFile, "DHCPCSTATE", 64).value_or("");
  return state == "requesting" || state == "new" || state == "up";
}

// The gateway of the first routing table line that parses and has one.
uint32_t route_gateway() {
  FILE* fp = std::fopen(kestrun::sys_path(kRouteFile).c_str(), "re");
  if (fp == nullptr) return 0;
  char line[127];
  uint32_t gw = 0;
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    char iface[127];
    unsigned dest = 0, gateway = 0, flags = 0;
    if (std::sscanf(line, "%126s %x %x %x", iface, &dest, &gateway, &flags) != 4 || gateway == 0) continue;
    // The kernel prints the address as the number its bytes (network order) make
    // in host memory.
    uint8_t b[4];
    std::memcpy(b, &gateway, 4);
    gw = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    break;
  }
  std::fclose(fp);
  return gw;
}

uint8_t exp_revision() {
  const std::string v = setting(kExpansionFirmware, "EXP_REVISION").value_or("");
  return static_cast<uint8_t>(std::strtoul(v.c_str(), nullptr, 10));
}

void failover_status(uint8_t* status, uint8_t* busy) {
  *status = 0;
  *busy = 0;
  FILE* fp = std::fopen(kestrun::sys_path(kFailoverStatus).c_str(), "re");
  if (fp == nullptr) return;
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, fp) != nullptr;
  std::fclose(fp);
  const char* sep = got ? std::strstr(line, "<>") : nullptr;
  if (sep == nullptr) return;
  *status = static_cast<uint8_t>(std::strtol(line, nullptr, 10));
  *busy = static_cast<uint8_t>(std::strtol(sep + 2, nullptr, 10));
}

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// ---- the record -------------------------------------------------------------------

void fill_record(ACPHReply* r) {
  const std::string& ifname = AcpIfname();
  // 1. Working mode and iSCSI service setting.
  const std::string mode = working_mode();
  const std::string iscsi_service = setting(kIscsiInfoFile, "iscsi_service", 4).value_or("");
  // 2. Address and netmask of the interface.
  *r = ACPHReply();
  if (!link().ipv4(ifname, &r->ip)) r->ip = 0;
  if (!link().netmask(ifname, &r->mask)) r->mask = 0;
  // 3. Timer status.
  switch (timer_status()) {
    case TimerStatus::kSleep: r->flag |= FLAG_SLEEP; break;
    case TimerStatus::kBackup: r->flag |= FLAG_BACKUP; break;
    default: break;
  }
  // 4.
  const uint32_t product_id = read_product_id();
  if (product_id == 4) r->flag |= FLAG_SUPPORT_HQ2HQ;
  if (path_exists(kDhcpdPid)) r->flag |= FLAG_DHCP_SERVER;
  // 5.
  if (setting(kInfoFile, address_setting_key(ifname).c_str()).value_or("") == "dhcp") {
    r->flag |= FLAG_DHCP;
    if (dhcp_client_running()) r->flag |= FLAG_DHCP_CLIENT;
  }
  // 6.
  if (IsInitialized() != 0) r->flag |= FLAG_INITIALIZED;
  // 7. The requester's connection key, made when it has none.
  r->key = MakeConnectionKey(AcpRequesterId());
  // 8.
  char host[127] = {};
  if (GetHostName(host, sizeof host) == 0) r->hostname = cut(host, ACPHReply::kHostnameLen - 1);
  // 9.
  char group[64] = {};
  if (GetGroupName(group, sizeof group) == 0) r->group_name = cut(group, ACPHReply::kGroupLen - 1);
  // 10. Product and the flash image's version.
  r->product = setting(kFirmwareFile, "PRODUCTNAME", ACPHReply::kProductLen).value_or("");
  r->product_id = product_id;
  const Version flash = read_version(kFirmwareFile);
  r->flash_version_major = flash.major;
  r->flash_version_minor = flash.minor;
  r->flash_subversion = cut(read_subversion(kFirmwareFile), ACPHReply::kFlashSubVersionLen - 1);
  read_builddate(kFirmwareFile, &r->flash_builddate);
  // 11. The running system.
  r->starting_mode = starting_mode();
  if (r->starting_mode == 1) {
    const char* file = product_id <= 2 ? kVornVersion : kHomarraRelease;
    const Version v = read_version(file);
    r->version_major = v.major;
    r->version_minor = v.minor;
    r->sub_verion = read_subversion(file);
    read_builddate(file, &r->build_date);
  } else {
    r->version_major = static_cast<uint8_t>(product_id & 0xff);
    r->version_minor = 0;
    r->sub_verion = "HDD 0.0";
    r->build_date = "0000/0/0 0:00:00";
  }
  // 12.
  link().hw_addr(ifname, &r->eth0_mac);
  // 13.
  r->gateway = route_gateway();
  debug_print("  gateway = 0x%x\r\n", r->gateway);
  // 14.
  r->dns1 = current_dns(1);
  r->dns2 = current_dns(2);
  // 15.
  r->hq_servd_ver = kServdVersion;
  r->hardware_info = 0;
  // 16.
  r->exp_revision = exp_revision();
  // 17.
  if (mode.compare(0, 5, "iSCSI") == 0 || mode.compare(0, 7, "complex") == 0)
    r->iSCSIService = iscsi_service == "on" ? 2 : 1;
  // 18.
  if (r->starting_mode == 2) {
    r->fofb_status = 128;
    r->fofb_busy_flag = 0;
  } else {
    failover_status(&r->fofb_status, &r->fofb_busy_flag);
  }
  // 19. Local time.
  const time_t now = static_cast<time_t>(kestrun::clock_now());
  tm t{};
  if (localtime_r(&now, &t) != nullptr) {
    r->time = {static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
               static_cast<uint16_t>(t.tm_mday),        static_cast<uint16_t>(t.tm_hour),
               static_cast<uint16_t>(t.tm_min),         static_cast<uint16_t>(t.tm_sec)};
  }
  debug_print("%s:finished\n", "FillDiscoverReply");
}

uint32_t fill_discover(ReplyBuffer& reply, uint16_t request) {
  if (!DiscoverAnswered(request)) {
    reply.send = false;
    return ACP_RESULT_OK;
  }
  ACPHReply r;
  fill_record(&r);
  reply.payload.assign(ACPHReply::kSize, 0);
  EncodeACPHReply(r, reply.payload.data());
  return ACP_RESULT_OK;
}

}  // namespace

bool DiscoverAnswered(uint16_t request) {
  const bool iscsi = iscsi_working_mode();
  const bool standby = IsStandbyMode() != 0;
  if (iscsi) return !standby && request == ACP_DISCOVER_ISCSI;
  return request == (standby ? ACP_DISCOVER_STANDBY : ACP_DISCOVER);
}

uint32_t FillDiscoverPacket(ReplyBuffer& reply) { return fill_discover(reply, ACP_DISCOVER); }
uint32_t FillDiscoverStandbyPacket(ReplyBuffer& reply) { return fill_discover(reply, ACP_DISCOVER_STANDBY); }
uint32_t FillDiscoverIscsiPacket(ReplyBuffer& reply) { return fill_discover(reply, ACP_DISCOVER_ISCSI); }

}  // namespace lanagent
