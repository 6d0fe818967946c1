// The ACP wire format: ports, codes, result codes and the records every sender
// and receiver shares. Records are encoded and decoded field by field at their
// offsets (little-endian unless a field says otherwise); nothing is cast.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lanagent {

using MacAddr = std::array<uint8_t, 6>;

inline constexpr uint16_t ACP_SERVER_PORT = 22936;
inline constexpr uint16_t ACP_CLIENT_PORT = 22937;
inline constexpr size_t ACP_MAX_DATAGRAM = 7500;  // longest datagram read
inline constexpr size_t MINIMUM_PACKET = 30;
inline constexpr uint32_t LOWEST_VERSION = 0x00010000;
inline constexpr uint32_t ACP_PACKET_VERSION = 0x0001000B;

inline constexpr uint16_t ACP_UNICAST_BIT = 0x0002;
inline constexpr uint16_t ACP_REPLY_BIT = 0x4000;

// Requests.
inline constexpr uint16_t ACP_DISCOVER = 0x8020;
inline constexpr uint16_t ACP_DISCOVER_STANDBY = 0x8028;
inline constexpr uint16_t ACP_DISCOVER_ISCSI = 0x8E00;
inline constexpr uint16_t ACP_CHANGE_IP = 0x8030;
inline constexpr uint16_t ACP_PING = 0x8040;
inline constexpr uint16_t ACP_INFO = 0x8050;
inline constexpr uint16_t ACP_FIRMUP_END = 0x8070;
inline constexpr uint16_t ACP_FIRMUP2 = 0x8080;
inline constexpr uint16_t ACP_INFO_HDD = 0x8090;
inline constexpr uint16_t ACP_SPECIAL = 0x80A0;
inline constexpr uint16_t ACP_PART = 0x80D0;
inline constexpr uint16_t ACP_INFO_RAID = 0x80E0;
inline constexpr uint16_t ACP_COMMAND = 0x8A10;
inline constexpr uint16_t ACP_FILESEND = 0x8B10;
inline constexpr uint16_t ACP_FILESEND_END = 0x8B20;
inline constexpr uint16_t ACP_FORMAT = 0x8C00;
inline constexpr uint16_t ACP_ERASE_USER = 0x8D00;
inline constexpr uint16_t ACP_CLOCK_STATE = 0x8D20;
inline constexpr uint16_t ACP_ERROR_STATE = 0x8D30;
inline constexpr uint16_t ACP_GET_NAS_FEATURE = 0x8D40;
inline constexpr uint16_t ACP_SET_NAS_FEATURE = 0x8D50;
inline constexpr uint16_t ACP_GET_IFINFO = 0x8D70;
inline constexpr uint16_t ACP_GET_IFINFO_DETAIL = 0x8D80;
inline constexpr uint16_t ACP_GET_BACKUPINFO = 0x8D90;
inline constexpr uint16_t ACP_CHANGE_IPIFSET = 0x8DA0;
inline constexpr uint16_t ACP_GET_RAIDINFO = 0x8DB0;
inline constexpr uint16_t ACP_GET_HDDINFO_DETAIL = 0x8DC0;
inline constexpr uint16_t ACP_GET_LVMINFO_DETAIL = 0x8DD0;
inline constexpr uint16_t ACP_GET_LVMVOLUME_INFO = 0x8DE0;
inline constexpr uint16_t ACP_iSCSI_TARGET = 0x8E10;

// Replies whose code is not simply request + 0x4000.
inline constexpr uint16_t ACP_DISCOVER_REPLY = 0xC020;
inline constexpr uint16_t ACP_DISCOVER_UNICAST_REPLY = 0xC022;
inline constexpr uint16_t ACP_DISCOVER_STANDBY_REPLY = 0xC028;
inline constexpr uint16_t ACP_DISCOVER_STANDBY_UNICAST_REPLY = 0xC02A;
inline constexpr uint16_t ACP_DISCOVER_ISCSI_REPLY = 0xCE00;
inline constexpr uint16_t ACP_DISCOVER_ISCSI_UNICAST_REPLY = 0xCE02;
inline constexpr uint16_t ACP_FIRMUP_FINISH_REPLY = 0xC071;
inline constexpr uint16_t ACP_FILESEND_FINISH_REPLY = 0xCB21;

constexpr uint16_t acp_reply_code(uint16_t request) { return static_cast<uint16_t>(request | ACP_REPLY_BIT); }
constexpr uint16_t acp_base_code(uint16_t code) { return static_cast<uint16_t>(code & ~ACP_UNICAST_BIT); }
constexpr bool acp_is_discover_reply(uint16_t code) {
  const uint16_t c = acp_base_code(code);
  return c == ACP_DISCOVER_REPLY || c == ACP_DISCOVER_STANDBY_REPLY || c == ACP_DISCOVER_ISCSI_REPLY;
}

// Result codes of a reply.
inline constexpr uint32_t ACP_RESULT_OK = 0x00000000;
inline constexpr uint32_t ACP_RESULT_PASSWORD = 0x80000001;
inline constexpr uint32_t ACP_RESULT_UNSUPPORTED = 0x80000008;
inline constexpr uint32_t ACP_RESULT_NOT_PERMITTED = 0x8000000A;
inline constexpr uint32_t ACP_RESULT_NO_VOLUME = 0x8000000B;
inline constexpr uint32_t ACP_RESULT_INSPECTION = 0x8000000C;
inline constexpr uint32_t ACP_RESULT_NO_SPACE = 0x8000000F;
inline constexpr uint32_t ACP_RESULT_PRODUCT = 0x80000010;
inline constexpr uint32_t ACP_RESULT_FILE_TYPE = 0x80000011;
inline constexpr uint32_t ACP_RESULT_REFUSED = 0xFFFFFFFF;

inline constexpr MacAddr kBroadcastId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint32_t kBroadcastIp = 0xFFFFFFFF;  // 255.255.255.255

// ---- ACPHeader: the 32 bytes in front of every datagram ----------------------

struct ACPHeader {
  static constexpr size_t kSize = 32;
  // Offsets on the wire; bytes 2-3 and 12-15 are reserved (0).
  static constexpr size_t kHeaderSizeAt = 0, kVersionAt = 4, kCommandAt = 8, kOptionSizeAt = 10,
                          kConnectionIdAt = 16, kDestinationIdAt = 22, kResultAt = 28;

  uint16_t header_size = kSize;
  uint32_t packet_version = ACP_PACKET_VERSION;
  uint16_t command = 0;
  uint16_t option_size = 0;
  MacAddr connection_id{};
  MacAddr destination_id{};
  uint32_t result = 0;
};
static_assert(ACPHeader::kResultAt + 4 == ACPHeader::kSize, "ACPHeader is 32 bytes");
static_assert(ACPHeader::kDestinationIdAt + 6 == ACPHeader::kResultAt);

// Writes the 32 header bytes at `out`.
void EncodeAcpHeader(const ACPHeader& h, uint8_t* out);
// Reads a header from the first `len` bytes; bytes past `len` read as zero.
ACPHeader DecodeAcpHeader(const uint8_t* data, size_t len);

int IsBroadcastId(const uint8_t* id);
std::string MacText(const uint8_t* mac);  // "%02X:%02X:%02X:%02X:%02X:%02X"
std::string IpText(uint32_t ip);          // dotted, from a host-order address

// ---- ACPHReply: the discover reply record ------------------------------------

inline constexpr uint32_t FLAG_DHCP = 0x001;
inline constexpr uint32_t FLAG_DHCP_CLIENT = 0x002;
inline constexpr uint32_t FLAG_DHCP_SERVER = 0x004;
inline constexpr uint32_t FLAG_INITIALIZED = 0x010;
inline constexpr uint32_t FLAG_SUPPORT_HQ2HQ = 0x020;
inline constexpr uint32_t FLAG_SLEEP = 0x040;
inline constexpr uint32_t FLAG_BACKUP = 0x080;
inline constexpr uint32_t FLAG_FIRMUP_NOW = 0x200;

struct ACPHReply {
  static constexpr size_t kSize = 372;
  // Offsets of the fields in the payload.
  static constexpr size_t kIpAt = 0, kMaskAt = 4, kFlagAt = 8, kKeyAt = 12, kHostnameAt = 16, kGroupAt = 32,
                          kProductAt = 48, kHardwareInfoAt = 112, kServdVerAt = 114, kCapacityHighAt = 116,
                          kCapacityLowAt = 120, kTimeAt = 124, kGatewayAt = 136, kDns1At = 140, kDns2At = 144,
                          kWins1At = 148, kWins2At = 152, kVersionAt = 156, kProductIdAt = 160,
                          kBuildDateAt = 164, kSubVersionAt = 188, kFlashVersionAt = 220, kStartingModeAt = 222,
                          kFlashSubVersionAt = 223, kFlashBuildDateAt = 255, kMacAt = 279, kExpRevisionAt = 285,
                          kIscsiServiceAt = 286, kFofbStatusAt = 287, kFofbBusyAt = 288, kReservedAt = 289;
  static constexpr size_t kHostnameLen = 16, kGroupLen = 16, kProductLen = 64, kBuildDateLen = 24,
                          kSubVersionLen = 32, kFlashSubVersionLen = 32, kFlashBuildDateLen = 24;

  // Addresses are held in host order (first octet most significant).
  uint32_t ip = 0, mask = 0, flag = 0, key = 0;
  std::string hostname, group_name, product;
  uint16_t hardware_info = 0, hq_servd_ver = 0;
  uint32_t capacity_high = 0, capacity_low = 0;
  std::array<uint16_t, 6> time{};  // year, month, day, hour, minute, second
  uint32_t gateway = 0, dns1 = 0, dns2 = 0, wins1 = 0, wins2 = 0;
  uint8_t version_major = 0, version_minor = 0;
  uint32_t product_id = 0;
  std::string build_date, sub_verion;
  uint8_t flash_version_major = 0, flash_version_minor = 0, starting_mode = 0;
  std::string flash_subversion, flash_builddate;
  MacAddr eth0_mac{};
  uint8_t exp_revision = 0, iSCSIService = 0, fofb_status = 0, fofb_busy_flag = 0;
};
static_assert(ACPHReply::kReservedAt + 83 == ACPHReply::kSize, "ACPHReply is 372 bytes");
static_assert(ACPHReply::kMacAt + 6 == ACPHReply::kExpRevisionAt);

// The record as it sits in a payload before the byte-order swap (addresses in
// network order), `out` holding kSize bytes.
void EncodeACPHReply(const ACPHReply& r, uint8_t* out);
// From a payload of `len` bytes (after the swap); missing bytes read as zero.
ACPHReply DecodeACPHReply(const uint8_t* data, size_t len);

// ---- ACPCommand: the one-line command record ---------------------------------

struct ACPCommand {
  static constexpr size_t kTextAt = 8;
  uint32_t len = 0;
  uint32_t type = 0;
  std::string msg;  // up to the first NUL within the payload
};
ACPCommand DecodeACPCommand(const uint8_t* data, size_t len);

// ---- ACPSpecial: a special-command record ---------------------------------

inline constexpr uint8_t SPECIAL_CMD_AUTHENTICATE = 12;
inline constexpr uint8_t SPECIAL_CMD_EN_ONECMD = 13;

// A scrambled password field: up to four blocks of eight bytes.
inline constexpr size_t kPasswordFieldLen = 32;

struct ACPSpecial {
  static constexpr size_t kSize = 40;  // what the client sends
  static constexpr size_t kCmdAt = 0, kActionAt = 4, kDataAt = 8;
  uint8_t cmd = 0;
  uint32_t action = 0;
  std::vector<uint8_t> data;  // from byte 8 to the end of the payload

  // The 32-byte password field at byte 8 (missing bytes read as zero).
  std::array<uint8_t, kPasswordFieldLen> password_field() const;
};
static_assert(ACPSpecial::kDataAt + kPasswordFieldLen == ACPSpecial::kSize, "ACPSpecial is 40 bytes");

// Writes kSize bytes: the data is cut or zero-padded to its 32 bytes.
void EncodeACPSpecial(const ACPSpecial& s, uint8_t* out);
ACPSpecial DecodeACPSpecial(const uint8_t* data, size_t len);

// ---- ACPChangeIp: the change of address and identity -------------------------

struct ACPChangeIp {
  static constexpr size_t kSize = 116;          // as the system's client sends it
  static constexpr size_t kExpectedSize = 112;  // the password is read only at this size
  static constexpr size_t kFlagAt = 0, kPasswordAt = 2, kChangeMaskAt = 12, kIpAt = 16, kMaskAt = 20,
                          kHostnameAt = 24, kGroupAt = 41, kTimeAt = 76, kGatewayAt = 88, kMoreAddrAt = 92,
                          kTimeZoneAt = 108;
  static constexpr size_t kPasswordLen = 8, kHostnameLen = 17, kGroupLen = 17;
  // change_mask bits.
  static constexpr uint32_t kChangeAddress = 0x01, kChangeHostname = 0x02, kChangeGroup = 0x04,
                            kChangeDateTime = 0x10, kChangeInitialized = 0x20, kChangeGateway = 0x40,
                            kChangeTimeZone = 0x80;

  uint16_t flag = 0;  // FLAG_DHCP: take the address by DHCP
  std::array<uint8_t, kPasswordLen> password{};
  uint32_t change_mask = 0;
  uint32_t ip = 0, mask = 0;  // host order
  std::string hostname, group;
  std::array<int16_t, 6> time{};  // year, month, day, hour, minute, second
  uint32_t gateway = 0;
  std::array<uint32_t, 4> more_addresses{};
  int32_t time_zone = 0;  // minutes west of UTC
};
static_assert(ACPChangeIp::kHostnameAt + ACPChangeIp::kHostnameLen == ACPChangeIp::kGroupAt);
static_assert(ACPChangeIp::kTimeZoneAt + 4 == ACPChangeIp::kExpectedSize, "the handler reads 112 bytes");
static_assert(ACPChangeIp::kMoreAddrAt + 16 == ACPChangeIp::kTimeZoneAt);

// As the record sits in a payload before the byte-order swap (addresses in network
// order); `out` holds kSize bytes.
void EncodeACPChangeIp(const ACPChangeIp& r, uint8_t* out);
// From a payload of `len` bytes after the swap; missing bytes read as zero.
ACPChangeIp DecodeACPChangeIp(const uint8_t* data, size_t len);

// ---- ACPChangeIpIfSet: the settings of one named interface -------------------

inline constexpr uint32_t FLAG_CHANGE_IP = 0x0001;
inline constexpr uint32_t FLAG_CHANGE_GATEWAY = 0x0040;
inline constexpr uint32_t FLAG_CHANGE_IFENABLE = 0x0100;
inline constexpr uint32_t FLAG_CHANGE_DNS1 = 0x0200;
inline constexpr uint32_t FLAG_CHANGE_DNS2 = 0x0400;
inline constexpr uint32_t FLAG_CLEAR_DNS1 = 0x0800;
inline constexpr uint32_t FLAG_CLEAR_DNS2 = 0x1000;

struct ACPChangeIpIfSet {
  static constexpr size_t kSize = 60;  // as sent; bytes 48-59 are not read
  static constexpr size_t kFlagAt = 0, kChangeMaskAt = 4, kIfnameAt = 8, kIpAt = 24, kMaskAt = 28, kGatewayAt = 32,
                          kEnableAt = 36, kDns1At = 40, kDns2At = 44, kReadEnd = 48;
  static constexpr size_t kIfnameLen = 16;
  static constexpr uint16_t kEnable = 2;  // any other value switches the interface off

  uint16_t flag = 0;  // FLAG_DHCP
  uint32_t change_mask = 0;
  std::string ifname;
  uint32_t ip = 0, mask = 0, gateway = 0;  // host order
  uint16_t enable = 0;
  uint32_t dns1 = 0, dns2 = 0;
};
static_assert(ACPChangeIpIfSet::kIfnameAt + ACPChangeIpIfSet::kIfnameLen == ACPChangeIpIfSet::kIpAt);
static_assert(ACPChangeIpIfSet::kDns2At + 4 == ACPChangeIpIfSet::kReadEnd);

void EncodeACPChangeIpIfSet(const ACPChangeIpIfSet& r, uint8_t* out);  // kSize bytes
ACPChangeIpIfSet DecodeACPChangeIpIfSet(const uint8_t* data, size_t len);

// ---- Interface list and interface detail replies ------------------------------

struct ACPGetIfInfoReply {
  static constexpr uint32_t kPktVer = 0x00010000;
  static constexpr size_t kSlot = 16;  // the record is (n + 4) slots of 16 bytes
  static constexpr size_t kPktVerAt = 0, kLenAt = 4, kCountAt = 6, kNamesAt = 64;
  uint32_t pkt_ver = kPktVer;
  uint16_t len = 0;
  uint8_t if_count = 0;
  std::vector<std::string> names;

  static constexpr size_t size_for(size_t n) { return (n + 4) * kSlot; }
};
static_assert(ACPGetIfInfoReply::kNamesAt == ACPGetIfInfoReply::size_for(0));

// Big-endian fields are written in host order: the send swap turns them.
std::vector<uint8_t> EncodeACPGetIfInfoReply(const ACPGetIfInfoReply& r);
// After the receive swap; names only as far as the payload holds them.
ACPGetIfInfoReply DecodeACPGetIfInfoReply(const uint8_t* data, size_t len);

struct ACPIfAddressEntry {
  static constexpr size_t kSize = 88;
  static constexpr size_t kFamilyAt = 0, kMethodAt = 1, kAddrAt = 4, kMaskAt = 20, kAddrFieldLen = 16;
  static constexpr uint8_t kFamilyNone = 0, kFamilyIPv4 = 1;
  static constexpr uint8_t kMethodStatic = 1, kMethodDhcp = 2;
  uint8_t family = 0;
  uint8_t method = 0;
  uint32_t addr = 0, mask = 0;  // host order
};
static_assert(ACPIfAddressEntry::kMaskAt + ACPIfAddressEntry::kAddrFieldLen + 52 == ACPIfAddressEntry::kSize);

struct ACPGetIfInfoDetailReply {
  static constexpr uint32_t kPktVer = 0x00010001;
  static constexpr size_t kSize = 152;
  static constexpr size_t kPktVerAt = 0, kErrStatusAt = 4, kLenAt = 8, kNameAt = 12, kMacAt = 28, kIpCountAt = 34,
                          kFlagsAt = 35, kEntriesAt = 64, kNameLen = 16;
  static constexpr uint32_t kErrNone = 1, kErrMac = 2, kErrIp = 4, kErrNetmask = 8;
  static constexpr uint8_t kFlagEnabled = 0x1;
  uint32_t pkt_ver = kPktVer;
  uint32_t err_status = kErrNone;
  uint16_t len = kSize;
  std::string name;
  MacAddr mac{};
  uint8_t ip_count = 1;
  uint8_t flags = 0;
  std::vector<ACPIfAddressEntry> entries;  // the service sends one
};
static_assert(ACPGetIfInfoDetailReply::kEntriesAt + ACPIfAddressEntry::kSize == ACPGetIfInfoDetailReply::kSize,
              "the interface detail record is 152 bytes");

// `out` holds kSize bytes; only the first entry fits and is written.
void EncodeACPGetIfInfoDetailReply(const ACPGetIfInfoDetailReply& r, uint8_t* out);
// Entries: ip_count of them as far as the payload holds them.
ACPGetIfInfoDetailReply DecodeACPGetIfInfoDetailReply(const uint8_t* data, size_t len);

// ---- Names -------------------------------------------------------------------

// The request's name ("ACP_PING") for a request code without the unicast bit, or null.
const char* AcpRequestName(uint16_t code);

}  // namespace lanagent
