// The generators of the system services' files: iSCSI target, syslog, NFS
// exports, search crawler, SNMP agent and DHCP server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "load_config.h"

namespace confsmith {

// -c iscsi: /etc/ietd.conf (mode 0600: it holds the CHAP passwords),
// /etc/initiators.allow and /etc/initiators.deny. 0, or -1 when one of them
// cannot be written (the later ones are then left as they were).
int generate_iscsi(Model& model);

// -c syslog: /etc/syslog.conf. 0, or -1 after "cannnot open PATH".
int generate_syslog(Model& model);

// -c nfs: /etc/exports. 0, or -1.
int generate_nfs(Model& model);

// -c lantern: the search crawler's configuration (mode 0600). 0, or -1.
int generate_lantern(Model& model);

// -c snmp: the SNMP agent's configuration (mode 0600). 0, or -1.
int generate_snmp(Model& model);

// -c dhcps: /etc/dhcpd.conf. 0, or -1 after "cannot open PATH".
int generate_dhcps(Model& model);

// ---- Settings of one service each -------------------------------------------

inline constexpr char kIscsiInfoFile[] = "/etc/tavik/iscsi_info";
inline constexpr char kNfsInfoFile[] = "/etc/tavik/nfs_info";
inline constexpr char kSnmpFile[] = "/etc/tavik/snmp";
inline constexpr char kDhcpsFile[] = "/etc/tavik/dhcps";
inline constexpr char kDhcpsFixedFile[] = "/etc/tavik/dhcps_fixed";
// The index service's password: a file of root alone (see generate_lantern).
inline constexpr char kLanternIndexPasswordFile[] = "/etc/tavik/lantern_index.secret";

// The global authentication settings of the iSCSI target.
struct IscsiInfo {
  std::string service;            // 6
  std::string incoming_user;      // 256
  std::string incoming_password;  // 32
  std::string outgoing_user;      // 256
  std::string outgoing_password;  // 32
  std::string authtype;           // 16
};

// One target of an iscsi_disks<N> file.
struct IscsiDisk {
  std::string target;         // 256
  std::string path_lun0;      // 64
  std::string alias;          // 256
  std::string incoming_user;  // 256
  std::string incoming_password;
  std::string outgoing_user;
  std::string outgoing_password;
  std::string initiators_allow;  // 256
  std::string header_digest, data_digest;  // 12
  std::string available;                   // 12: served only when exactly "on"
  int32_t max_connections = 0;
  std::string initial_r2t, immediate_data;  // 12
  int32_t max_recv_data_segment_length = 0, max_xmit_data_segment_length = 0, max_burst_length = 0,
          first_burst_length = 0, max_outstanding_r2t = 0, wthreads = 0, queued_commands = 0;
  std::string authtype;  // 16
  int device_index = 0;
  std::string ip_restrict;  // 16
};

void load_iscsi_info(SettingsStore& s, IscsiInfo* info);
// Every target of /etc/tavik/iscsi_disks1 .. 32, in file and index order. 1.
int load_iscsi_disks(SettingsStore& s, std::vector<IscsiDisk>* disks);

struct NfsInfo {
  std::string network;           // 32
  std::string netmask;           // 32
  std::string guest_permission;  // 32
};
void load_nfs_info(SettingsStore& s, NfsInfo* nfs);

// The SNMP agent's settings; chains hold entries in the reverse of their
// reading order.
struct SnmpTrap {
  std::string address;    // dotted
  std::string community;  // quotes removed
};
struct SnmpLac {
  std::string ifname;  // "eth<i>"
  int state = 0;       // 1 enabled, 2 disabled
};
struct SnmpNetwork {
  std::string address;  // dotted
  uint32_t addr = 0;    // host order
  uint32_t mask = 0;    // host order; 0 none or invalid
};
struct SnmpSettings {
  std::string community;  // quotes removed
  bool trap_enabled = false;
  std::vector<SnmpTrap> traps;
  int use_lac = 0;     // 1 on, 2 off, 0 no settings
  int use_ipbase = 0;  // likewise
  std::vector<SnmpLac> lac;
  std::vector<SnmpNetwork> acceptable;
  int codepage = 0;
};
// 0, or -1 when the settings file cannot be read (the record stays cleared).
int load_snmp(Model& model, SnmpSettings* snmp);
// The first entry whose name begins with `ifname`, or null.
const SnmpLac* SearchLACInfoByIfName(const std::vector<SnmpLac>& lac, const char* ifname);

// The option keys of the DHCP settings and their bits.
struct DhcpsOption {
  char key[128];
  uint32_t bit;
};
extern const DhcpsOption dhcps_option_map[5];

// The DHCP server's file from the texts of /etc/tavik/dhcps and dhcps_fixed
// (null: the file is missing). Values that fail their checks are logged and
// left out.
std::string make_dhcpd_conf(const std::string_view* settings, const std::string_view* fixed);

// ---- Checks on values written into these files --------------------------------

// Four decimal parts 0-255 separated by dots ("192.168.1.0").
bool is_dotted_quad(std::string_view text);
// A prefix length 0-32 in decimal.
bool is_prefix_length(std::string_view text);
// Six pairs of hexadecimal digits separated by colons.
bool is_hw_address(std::string_view text);
// Letters, digits, '-', '_' and '.', not beginning with '-'.
bool is_dhcp_name(std::string_view text);
// Whether the text holds white space or a control character.
bool has_blank_or_control(std::string_view text);

}  // namespace confsmith
