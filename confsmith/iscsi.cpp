// The iSCSI target daemon's configuration (/etc/ietd.conf) and its initiator
// access files (/etc/initiators.allow, /etc/initiators.deny).
//
// The daemon splits its lines at blanks and a Lun line's parameters at commas,
// so a target whose name, accounts or device path would add words or
// parameters is left out of all three files.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "system_services.h"
#include "utils.h"

#ifndef KESTRUN_ISCSI_NAMING_AUTHORITY
#define KESTRUN_ISCSI_NAMING_AUTHORITY "2010-07.example.kestrun"
#endif

namespace confsmith {
namespace {

constexpr char kIetdConf[] = "/etc/ietd.conf";
constexpr char kAllowFile[] = "/etc/initiators.allow";
constexpr char kDenyFile[] = "/etc/initiators.deny";
constexpr int kDiskFiles = 32;
constexpr int kTargetsPerFile = 20;

enum class Auth { kNone, kSimplex, kDuplex };

Auth auth_of(const std::string& type) {
  if (type == "simplex") return Auth::kSimplex;
  if (type == "duplex") return Auth::kDuplex;
  return Auth::kNone;
}

// One account line of the given indent, when both words are set and the daemon
// reads them as two words; a pair it would misread is logged and left out.
void account_line(std::string* out, const char* indent, const char* word, const std::string& user,
                  const std::string& password, const char* where) {
  if (user.empty() || password.empty()) return;
  if (has_blank_or_control(user) || has_blank_or_control(password)) {
    kestrun::log_msg(LOG_WARNING, "%s: %s of %s left out of %s: white space or a control character",
                     where, word, printable(user).c_str(), kIetdConf);
    return;
  }
  appendf(out, "%s%s %s %s\n", indent, word, user.c_str(), password.c_str());
}

void auth_lines(std::string* out, const char* indent, const std::string& type, const std::string& in_user,
                const std::string& in_password, const std::string& out_user, const std::string& out_password,
                const char* where) {
  const Auth auth = auth_of(type);
  if (auth == Auth::kSimplex || auth == Auth::kDuplex)
    account_line(out, indent, "IncomingUser", in_user, in_password, where);
  if (auth == Auth::kDuplex) account_line(out, indent, "OutgoingUser", out_user, out_password, where);
}

// A device path the Lun line can carry: absolute, without blanks, commas or
// control characters.
bool path_is_safe(const std::string& path) {
  return !path.empty() && path.front() == '/' && !has_blank_or_control(path) &&
         path.find(',') == std::string::npos;
}

// Whether a target can be written at all; the reason goes to the log.
bool target_is_safe(const IscsiDisk& d) {
  const char* what = nullptr;
  if (has_blank_or_control(d.target)) {
    what = "its name";
  } else if (!path_is_safe(d.path_lun0)) {
    what = "its device path";
  } else if (has_blank_or_control(d.incoming_user) || has_blank_or_control(d.incoming_password) ||
             has_blank_or_control(d.outgoing_user) || has_blank_or_control(d.outgoing_password)) {
    what = "a user name or password";
  }
  if (what == nullptr) return true;
  kestrun::log_msg(LOG_WARNING, "iSCSI target [%s] left out: %s cannot be written safely",
                   printable(d.target).c_str(), what);
  return false;
}

// The second '/'-separated component of a path, empty ones skipped.
std::string second_component(const std::string& path) {
  int n = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t start = path.find_first_not_of('/', pos);
    if (start == std::string::npos) break;
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (++n == 2) return path.substr(start, end - start);
    pos = end;
  }
  return {};
}

// The optional lines of a target, in the order they are written: each only
// when set (a text not empty, a number above 0).
struct TuningLine {
  const char* name;
  std::string IscsiDisk::*text;
  int32_t IscsiDisk::*number;
};

constexpr TuningLine kTuningLines[] = {
    {"Alias", &IscsiDisk::alias, nullptr},
    {"HeaderDigest", &IscsiDisk::header_digest, nullptr},
    {"DataDigest", &IscsiDisk::data_digest, nullptr},
    {"MaxConnections", nullptr, &IscsiDisk::max_connections},
    {"InitialR2T", &IscsiDisk::initial_r2t, nullptr},
    {"ImmediateData", &IscsiDisk::immediate_data, nullptr},
    {"MaxRecvDataSegmentLength", nullptr, &IscsiDisk::max_recv_data_segment_length},
    {"MaxXmitDataSegmentLength", nullptr, &IscsiDisk::max_xmit_data_segment_length},
    {"MaxBurstLength", nullptr, &IscsiDisk::max_burst_length},
    {"FirstBurstLength", nullptr, &IscsiDisk::first_burst_length},
    {"MaxOutstandingR2T", nullptr, &IscsiDisk::max_outstanding_r2t},
    {"Wthreads", nullptr, &IscsiDisk::wthreads},
    {"QueuedCommands", nullptr, &IscsiDisk::queued_commands},
};

void tuning_lines(std::string* out, const IscsiDisk& d) {
  for (const TuningLine& t : kTuningLines) {
    if (t.text != nullptr && !(d.*t.text).empty()) appendf(out, "    %s %s\n", t.name, (d.*t.text).c_str());
    if (t.number != nullptr && d.*t.number > 0) appendf(out, "    %s %d\n", t.name, static_cast<int>(d.*t.number));
  }
}

std::string target_prefix() {
  const std::string host = system_host_name().substr(0, 255);
  unsigned char mac[6] = {};
  if (Netdev_GetHwAddr("eth0", mac) == 0) {
    if (debug > 0) std::printf("%02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  } else {
    std::memset(mac, 0, sizeof mac);
  }
  std::string prefix;
  appendf(&prefix, "iqn.%s:%s-%02X%02X%02X%02X%02X%02X:", KESTRUN_ISCSI_NAMING_AUTHORITY, host.c_str(), mac[0],
          mac[1], mac[2], mac[3], mac[4], mac[5]);
  return prefix;
}

std::string ietd_conf(const IscsiInfo& info, const std::vector<IscsiDisk>& disks, const std::vector<bool>& safe,
                      const std::string& prefix) {
  std::string out = "#iSCSI global configuration\n";
  std::fprintf(stderr, "iscsi global authtype=[%s] IncomingUser=[%s]\n", info.authtype.c_str(),
               info.incoming_user.c_str());
  auth_lines(&out, "", info.authtype, info.incoming_user, info.incoming_password, info.outgoing_user,
             info.outgoing_password, "global settings");
  out += '\n';

  int written = 0;
  for (size_t i = 0; i < disks.size(); ++i) {
    const IscsiDisk& d = disks[i];
    if (d.available != "on") {
      if (debug > 0) std::printf("iscsidisks->available is not on\n");
      continue;
    }
    if (d.target.empty() || d.path_lun0.empty()) {
      if (debug > 0) std::printf("iscsidisks->iscsi_device_path_lun0 length 0\n");
      continue;
    }
    if (!safe[i]) continue;
    struct stat st {};
    if (stat(kestrun::sys_path(d.path_lun0).c_str(), &st) != 0) {
      std::fprintf(stderr, "cannot open %s\n", d.path_lun0.c_str());
      if (debug > 0) std::printf("iscsidisks->iscsi_device_path_lun0 can not open\n");
      continue;
    }
    std::printf("checkpath %s : ", d.path_lun0.c_str());
    if (second_component(d.path_lun0).find("lvm_") != std::string::npos) {
      std::printf("lvm\n");
    } else {
      std::printf("raw\n");
      if (debug > 0) std::printf("iscsidisks->iscsi_device_path_lun0 (%s)\n", d.path_lun0.c_str());
      if (d.path_lun0.find("/lvm_") != std::string::npos) continue;
    }
    appendf(&out, "\n#Disk%d\n", ++written);
    appendf(&out, "Target  %s%s\n", prefix.c_str(), d.target.c_str());
    auth_lines(&out, "    ", d.authtype, d.incoming_user, d.incoming_password, d.outgoing_user, d.outgoing_password,
               d.target.c_str());
    appendf(&out, "Lun 0 Path=%s,Type=blockio,ScsiSN=%s\n", d.path_lun0.c_str(), d.target.c_str());
    tuning_lines(&out, d);
  }
  return out;
}

}  // namespace

void load_iscsi_info(SettingsStore& s, IscsiInfo* info) {
  *info = IscsiInfo{};
  LoadConfFileString(s, kIscsiInfoFile, "iscsi_service", &info->service, 6);
  LoadConfFileString(s, kIscsiInfoFile, "iscsi_IncomingUser_name", &info->incoming_user, 256);
  LoadConfFileString(s, kIscsiInfoFile, "iscsi_IncomingUser_password", &info->incoming_password, 32);
  LoadConfFileString(s, kIscsiInfoFile, "iscsi_OutgoingUser_name", &info->outgoing_user, 256);
  LoadConfFileString(s, kIscsiInfoFile, "iscsi_OutgoingUser_password", &info->outgoing_password, 32);
  LoadConfFileString(s, kIscsiInfoFile, "iscsi_authtype", &info->authtype, 16);
}

int load_iscsi_disks(SettingsStore& s, std::vector<IscsiDisk>* disks) {
  disks->clear();
  char path[64];
  char key[96];
  for (int n = 1; n <= kDiskFiles; ++n) {
    std::snprintf(path, sizeof path, "/etc/tavik/iscsi_disks%d", n);
    for (int d = 0; d < kTargetsPerFile; ++d) {
      std::string target;
      std::snprintf(key, sizeof key, "iscsi_device%d_target", d);
      if (LoadConfFileStringEx(s, path, key, &target, 256, 1) != 0) {
        if (d == 0) break;
        continue;
      }
      if (!disks->empty() && debug > 0)
        std::printf("%s in %s: allocate memory for ISCSI_DISKS structure......", "load_iscsi_disks", "load_config");
      IscsiDisk& r = disks->emplace_back();
      if (disks->size() > 1 && debug > 0) std::printf("%p done.\n", static_cast<const void*>(&r));
      r.target = std::move(target);
      r.device_index = d;
      // Per-target keys carry the target's own index; the tuning keys are
      // shared by every target of the file under index 0.
      auto str = [&](int index, const char* name, std::string* dst, size_t size) {
        std::snprintf(key, sizeof key, "iscsi_device%d_%s", index, name);
        LoadConfFileString(s, path, key, dst, size);
      };
      auto num = [&](const char* name, int32_t* dst) {
        std::snprintf(key, sizeof key, "iscsi_device0_%s", name);
        LoadConfFileInt(s, path, key, dst);
      };
      str(d, "path_lun0", &r.path_lun0, 64);
      str(d, "alias", &r.alias, 256);
      str(d, "IncomingUser_name", &r.incoming_user, 256);
      str(d, "IncomingUser_password", &r.incoming_password, 32);
      str(d, "OutgoingUser_name", &r.outgoing_user, 256);
      str(d, "OutgoingUser_password", &r.outgoing_password, 32);
      str(d, "initiators.allow", &r.initiators_allow, 256);
      str(0, "HeaderDigest", &r.header_digest, 12);
      str(0, "DataDigest", &r.data_digest, 12);
      str(d, "available", &r.available, 12);
      num("MaxConnections", &r.max_connections);
      str(0, "InitialR2T", &r.initial_r2t, 12);
      str(0, "ImmediateData", &r.immediate_data, 12);
      num("MaxRecvDataSegmentLength", &r.max_recv_data_segment_length);
      num("MaxXmitDataSegmentLength", &r.max_xmit_data_segment_length);
      num("MaxBurstLength", &r.max_burst_length);
      num("FirstBurstLength", &r.first_burst_length);
      num("MaxOutstandingR2T", &r.max_outstanding_r2t);
      num("Wthreads", &r.wthreads);
      num("QueuedCommands", &r.queued_commands);
      str(d, "authtype", &r.authtype, 16);
      str(0, "ip_restrict", &r.ip_restrict, 16);
    }
  }
  return 1;
}

int generate_iscsi(Model& model) {
  SettingsStore& s = model.settings();
  IscsiInfo info;
  load_iscsi_info(s, &info);
  std::vector<IscsiDisk> disks;
  load_iscsi_disks(s, &disks);
  const std::string prefix = target_prefix();

  std::vector<bool> safe;
  for (const IscsiDisk& d : disks)
    safe.push_back(d.target.empty() || d.path_lun0.empty() || target_is_safe(d));

  announce_file(kIetdConf);
  if (install_file(kIetdConf, ietd_conf(info, disks, safe, prefix), kPrivateMode) != 0) return -1;

  std::string allow, deny;
  for (size_t i = 0; i < disks.size(); ++i) {
    const IscsiDisk& d = disks[i];
    if (d.target.empty() || d.path_lun0.empty() || !safe[i]) continue;
    std::printf("iscsi_device_initiators_allow %s\n", d.initiators_allow.c_str());
    const bool open = d.initiators_allow.empty() || d.ip_restrict == "off";
    appendf(&allow, "%s%s %s\n", prefix.c_str(), d.target.c_str(), open ? "ALL" : d.initiators_allow.c_str());
    appendf(&deny, "%s%s ALL\n", prefix.c_str(), d.target.c_str());
  }
  announce_file(kAllowFile);
  if (install_file(kAllowFile, allow) != 0) return -1;
  announce_file(kDenyFile);
  if (install_file(kDenyFile, deny) != 0) return -1;
  return 0;
}

}  // namespace confsmith
