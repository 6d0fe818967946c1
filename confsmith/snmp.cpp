// The SNMP agent's configuration (/usr/local/share/snmp/snmpd.conf): the
// community and the networks it answers, trap sinks, the system description
// and the locale.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrun/base/log.h"
#include "kestrun_bin.h"
#include "system_services.h"
#include "utils.h"

#ifndef KESTRUN_SNMP_LOCAL_COMMUNITY
#define KESTRUN_SNMP_LOCAL_COMMUNITY "inhouse"
#endif
#ifndef KESTRUN_SNMP_DEFAULT_COMMUNITY
#define KESTRUN_SNMP_DEFAULT_COMMUNITY "public"
#endif

namespace confsmith {
namespace {

constexpr char kSnmpdConf[] = "/usr/local/share/snmp/snmpd.conf";
constexpr char kFirmwareFile[] = "/proc/kestrun/firmware";
constexpr char kReleaseFile[] = "/etc/homarra_release";
// Communities built in at build time: one for queries from the appliance
// itself, one for when the settings name none.
constexpr char kLocalCommunity[] = KESTRUN_SNMP_LOCAL_COMMUNITY;
constexpr char kDefaultCommunity[] = KESTRUN_SNMP_DEFAULT_COMMUNITY;

std::string setting(SettingsStore& s, const std::string& key, bool* found) {
  std::string v;
  *found = LoadConfFileString(s, kSnmpFile, key.c_str(), &v, 1024) == 0;
  return v;
}

std::string unquoted(std::string v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '\'' || c == '"'; }), v.end());
  return v;
}

uint32_t host_order(const std::string& dotted) {
  struct in_addr a {};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

std::string dotted(uint32_t host) {
  struct in_addr a {};
  a.s_addr = htonl(host);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// "1..." or "on...": the control is on.
bool control_on(const std::string& v) { return (!v.empty() && v[0] == '1') || v.rfind("on", 0) == 0; }

void illegal(const std::string& key) {
  if (debug > 0) std::printf("%s : Illigal value. Skip to next item.\n", key.c_str());
}

void load_traps(SettingsStore& s, SnmpSettings* snmp) {
  bool found = false;
  if (setting(s, "trap_notify", &found) != "on") return;
  for (int n = 1;; ++n) {
    if (debug > 0) std::printf("Loading trap group %d\n", n);
    const std::string ip_key = "trap_notify_ip_" + std::to_string(n);
    const std::string ip = setting(s, ip_key, &found);
    if (!found) break;
    if (!is_dotted_quad(ip)) {
      illegal(ip_key);
      continue;
    }
    const std::string community_key = "trap_notify_community_name_" + std::to_string(n);
    const std::string community = setting(s, community_key, &found);
    if (!found) {
      illegal(community_key);
      continue;
    }
    snmp->traps.insert(snmp->traps.begin(), SnmpTrap{ip, unquoted(community).substr(0, 256)});
  }
  snmp->trap_enabled = !snmp->traps.empty();
}

void load_lac(Model& model, SnmpSettings* snmp) {
  SettingsStore& s = model.settings();
  bool found = false;
  if (debug > 0) std::printf("Loading use_local_access_control flag\n");
  snmp->use_lac = 2;
  const std::string use = unquoted(setting(s, "use_local_access_control", &found));
  if (!found) return;
  if (debug > 0) std::printf("Loading use_local_access_control flag = %s\n", use.c_str());
  if (!control_on(use)) return;
  snmp->use_lac = 1;
  const int ports = model.feature_onoff("DEVICE_NETWORK_NUM");
  for (int i = 0; i < ports; ++i) {
    if (debug > 0) std::printf("Loading local access control about eth%d\n", i);
    const std::string v = unquoted(setting(s, "eth" + std::to_string(i) + "_local_access", &found));
    if (!found) {
      if (debug > 0) std::printf("eth%d's local access control is not defined.\n", i);
      continue;
    }
    const bool disabled = v.rfind("disable", 0) == 0;
    if (debug > 0)
      std::printf(disabled ? "eth%d's local access control is disabled.\n"
                           : "eth%d's local access control is enabled.\n",
                  i);
    snmp->lac.insert(snmp->lac.begin(), SnmpLac{"eth" + std::to_string(i), disabled ? 2 : 1});
  }
}

void load_ipbase(SettingsStore& s, SnmpSettings* snmp) {
  bool found = false;
  if (debug > 0) std::printf("Loading use_ipbase_access_control flag\n");
  snmp->use_ipbase = 2;
  const std::string use = unquoted(setting(s, "use_ipbase_access_control", &found));
  if (!found) return;
  if (!control_on(use)) return;
  snmp->use_ipbase = 1;
  if (debug > 0) std::printf("Loading use_ipbase_access_control flag = %s\n", use.c_str());
  for (int n = 1;; ++n) {
    if (debug > 0) std::printf("Loading local access control about eth%d\n", n);
    const std::string key = "acceptable_ipaddr_" + std::to_string(n);
    const std::string ip = unquoted(setting(s, key, &found));
    if (!found) break;
    if (!is_dotted_quad(ip)) {
      illegal(key);
      continue;
    }
    SnmpNetwork net{ip, host_order(ip), 0};
    const std::string mask_key = "acceptable_netmask_" + std::to_string(n);
    const std::string mask = unquoted(setting(s, mask_key, &found));
    if (found) {
      if (is_dotted_quad(mask))
        net.mask = host_order(mask);
      else
        illegal(mask_key);
    }
    snmp->acceptable.insert(snmp->acceptable.begin(), net);
  }
}

// A community the agent reads as one word: the lines carrying any other are
// left out, so that the agent answers no one rather than a community the
// settings did not name.
bool community_is_safe(const std::string& community, const char* what) {
  if (!has_blank_or_control(community)) return true;
  kestrun::log_msg(LOG_WARNING, "%s lines left out of %s: the community holds white space or a control character",
                   what, kSnmpdConf);
  return false;
}

// The agent reads a com2sec community as a word in which a backslash escapes
// the character after it: each backslash is written doubled, so the word it
// reads is the community itself.
std::string community_word(const std::string& community) {
  std::string word;
  for (char ch : community) {
    if (ch == '\\') word += '\\';
    word += ch;
  }
  return word;
}

// A trap community holding a backslash is left out with its lines, as one
// holding white space is: traps are never sent under a community the settings
// did not name.
bool trap_community_is_safe(const std::string& community, const std::string& sink) {
  const std::string what = "trap sink " + sink;
  if (!community_is_safe(community, what.c_str())) return false;
  if (community.find('\\') == std::string::npos) return true;
  kestrun::log_msg(LOG_WARNING, "%s lines left out of %s: the community holds a backslash", what.c_str(), kSnmpdConf);
  return false;
}

void group_lines(std::string* out, int n) {
  appendf(out, "group MyROGroup v1\tnetwork%d\n", n);
  appendf(out, "group MyROGroup v2c\tnetwork%d\n", n);
  appendf(out, "group MyROGroup usm\tnetwork%d\n", n);
}

constexpr char kGroupComments[] =
    "# Second, map the security names into group names:\n"
    "#               sec.model  sec.name\n";

bool port_enabled(const std::vector<SnmpLac>& lac, const std::string& ifname) {
  const SnmpLac* e = SearchLACInfoByIfName(lac, ifname.c_str());
  if (e != nullptr && debug > 0)
    std::printf("plac_info->szIfName = %s : plac_info->working_flag = %d\n", e->ifname.c_str(), e->state);
  return e != nullptr && e->state != 2;
}

// The network of an interface as "a.b.c.d/len", or "" when its address or
// mask cannot be read.
std::string port_network(const char* ifname) {
  ip_info ip{}, mask{}, net{};
  if (LibKestrunBin_GetIpInfo(ifname, &ip) != 0 || LibKestrunBin_GetNetmask(ifname, &mask) != 0) return {};
  LibKestrunBin_GetNetip(&ip, &mask, &net);
  const unsigned len = LibKestrunBin_GetMaskSize(&mask);
  if (debug > 0)
    std::printf("%s : %d.%d.%d.%d - %d.%d.%d.%d - %d.%d.%d.%d/%u\n", ifname, ip.u_ip[0], ip.u_ip[1], ip.u_ip[2],
                ip.u_ip[3], mask.u_ip[0], mask.u_ip[1], mask.u_ip[2], mask.u_ip[3], net.u_ip[0], net.u_ip[1],
                net.u_ip[2], net.u_ip[3], len);
  std::string text;
  appendf(&text, "%d.%d.%d.%d/%u", net.u_ip[0], net.u_ip[1], net.u_ip[2], net.u_ip[3], len);
  return text;
}

// One text of the firmware's identity (31 characters at most), "Unknown" when missing.
std::string identity(SettingsStore& s, const char* file, const char* key) {
  const KeyFile& f = s.file(file);
  auto it = f.values.find(key);
  return it == f.values.end() ? "Unknown" : it->second.substr(0, 31);
}

std::string snmpd_conf(Model& model, const SnmpSettings& snmp) {
  const std::string community = snmp.community.empty() ? kDefaultCommunity : snmp.community;
  const bool community_ok = community_is_safe(community, "com2sec");
  const std::string word = community_word(community);
  const char* c = word.c_str();
  std::string out =
      "# First, map the community name (COMMUNITY) into a security name\n"
      "#       sec.name  source          community\n";
  appendf(&out, "com2sec local localhost %s\n", kLocalCommunity);

  const int ports = model.feature_onoff("DEVICE_NETWORK_NUM");
  if (snmp.use_lac == 2 && snmp.use_ipbase == 2) {
    if (community_ok) appendf(&out, "com2sec network0 default %s\n", c);
    out += '\n';
    out += kGroupComments;
    group_lines(&out, 0);
    out += '\n';
  } else {
    if (LibKestrunBin_IsBondingMode() == 1) {
      if (port_enabled(snmp.lac, "eth0")) {
        const std::string net = port_network("bond0");
        if (!net.empty() && community_ok) appendf(&out, "com2sec network0 %s %s\n", net.c_str(), c);
        out += kGroupComments;
        group_lines(&out, 0);
      }
    } else {
      for (int i = 0; i < ports; ++i) {
        const std::string ifname = "eth" + std::to_string(i);
        if (!port_enabled(snmp.lac, ifname)) continue;
        const std::string net = port_network(ifname.c_str());
        if (!net.empty() && community_ok) appendf(&out, "com2sec network%d %s %s\n", i, net.c_str(), c);
      }
    }
    out += '\n';
    out += kGroupComments;
    for (int i = 0; i < ports; ++i) {
      const SnmpLac* e = SearchLACInfoByIfName(snmp.lac, ("eth" + std::to_string(i)).c_str());
      if (e != nullptr && e->state != 2) group_lines(&out, i);
    }
    out += '\n';
  }

  if (snmp.use_ipbase == 1 && !snmp.acceptable.empty()) {
    out += "# Additional acceptable network information.\n";
    int n = 11;
    for (const SnmpNetwork& net : snmp.acceptable) {
      const int number = n++;
      if (!community_ok) continue;
      if (net.mask == 0 || (net.addr & ~net.mask) != 0)
        appendf(&out, "com2sec network%d %s %s\n", number, net.address.c_str(), c);
      else
        appendf(&out, "com2sec network%d %s/%s %s\n", number, net.address.c_str(), dotted(net.mask).c_str(), c);
    }
    out += '\n';
    for (size_t i = 0; i < snmp.acceptable.size(); ++i) group_lines(&out, 11 + static_cast<int>(i));
    out += '\n';
  }

  if (snmp.trap_enabled) {
    for (const SnmpTrap& trap : snmp.traps) {
      const std::string& tc = trap.community.empty() ? std::string(kDefaultCommunity) : trap.community;
      if (debug > 0) {
        std::printf("Adding trap community (hidden)\n");
        std::printf("Adding trap address %s\n", trap.address.c_str());
      }
      if (!trap_community_is_safe(tc, trap.address)) continue;
      appendf(&out, "trapcommunity %s\n", tc.c_str());
      appendf(&out, "trap2sink %s %s\n", trap.address.c_str(), tc.c_str());
    }
  }

  out +=
      "\n"
      "# Third, create a view for us to let the groups have rights to:\n"
      "#           incl/excl subtree                          mask\n"
      "view all\tincluded .1\t80\n"
      "\n"
      "# Finally, grant the 2 groups access to the 1 view with different\n"
      "# write permissions:\n"
      "#                context sec.model sec.level match  read   write  notif\n"
      "access MyROGroup \"\"\tany\tnoauth\texact\tall\tnone\tnone\n"
      "access MyRWGroup \"\"\tany\tnoauth\texact\tall\tall\tnone\n"
      "\n"
      "# for lldpd settings\n"
      "master agentx\n"
      "\n";

  SettingsStore& s = model.settings();
  std::string product = identity(s, kFirmwareFile, "PRODUCTNAME");
  product = product.substr(0, product.find('('));
  appendf(&out, "sysDescr KESTRUN %s %s Ver.%s (%s)\n", identity(s, kFirmwareFile, "SERIES").c_str(), product.c_str(),
          identity(s, kReleaseFile, "VERSION").c_str(), identity(s, kReleaseFile, "BUILDDATE").c_str());
  appendf(&out, "locale %s\n", IconvCodeCharset(snmp.codepage));
  return out;
}

}  // namespace

const SnmpLac* SearchLACInfoByIfName(const std::vector<SnmpLac>& lac, const char* ifname) {
  if (debug > 0) std::printf("%s : requested szIfName = %s\n", "SearchLACInfoByIfName", ifname);
  const size_t len = std::strlen(ifname);
  for (const SnmpLac& e : lac)
    if (e.ifname.compare(0, len, ifname) == 0) return &e;
  return nullptr;
}

int load_snmp(Model& model, SnmpSettings* snmp) {
  *snmp = SnmpSettings{};
  SettingsStore& s = model.settings();
  if (!s.file(kSnmpFile).present) return -1;
  bool found = false;
  snmp->community = unquoted(setting(s, "community_name", &found)).substr(0, 256);
  load_traps(s, snmp);
  load_lac(model, snmp);
  load_ipbase(s, snmp);
  snmp->codepage = model.info().codepage;
  return 0;
}

int generate_snmp(Model& model) {
  SnmpSettings snmp;
  load_snmp(model, &snmp);
  const std::string text = snmpd_conf(model, snmp);
  announce_file(kSnmpdConf);
  return install_file(kSnmpdConf, text, kPrivateMode);
}

}  // namespace confsmith
