#include "protocol/acp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrun/base/bytes.h"

namespace lanagent {

using kestrun::ByteReader;
using kestrun::ByteWriter;

void EncodeAcpHeader(const ACPHeader& h, uint8_t* out) {
  ByteWriter w(out, ACPHeader::kSize);
  w.le16(h.header_size);
  w.zeros(2);
  w.le32(h.packet_version);
  w.le16(h.command);
  w.le16(h.option_size);
  w.zeros(4);
  w.bytes(h.connection_id.data(), 6);
  w.bytes(h.destination_id.data(), 6);
  w.le32(h.result);
}

ACPHeader DecodeAcpHeader(const uint8_t* data, size_t len) {
  // A short datagram still gets a header: the bytes that are not there read as 0.
  uint8_t raw[ACPHeader::kSize] = {};
  if (len > 0) std::memcpy(raw, data, std::min(len, sizeof raw));
  ByteReader r(raw, sizeof raw);
  ACPHeader h;
  h.header_size = r.le16();
  r.skip(2);
  h.packet_version = r.le32();
  h.command = r.le16();
  h.option_size = r.le16();
  r.skip(4);
  r.bytes(h.connection_id.data(), 6);
  r.bytes(h.destination_id.data(), 6);
  h.result = r.le32();
  return h;
}

int IsBroadcastId(const uint8_t* id) { return std::equal(kBroadcastId.begin(), kBroadcastId.end(), id) ? 1 : 0; }

std::string MacText(const uint8_t* m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::string IpText(uint32_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
  return buf;
}

void EncodeACPHReply(const ACPHReply& r, uint8_t* out) {
  using R = ACPHReply;
  std::memset(out, 0, R::kSize);
  ByteWriter w(out, R::kSize);
  // Addresses go into the record in network order; the send swap turns them
  // into the wire's form.
  w.be32(r.ip);
  w.be32(r.mask);
  w.le32(r.flag);
  w.le32(r.key);
  w.text(r.hostname, R::kHostnameLen);
  w.text(r.group_name, R::kGroupLen);
  w.text(r.product, R::kProductLen);
  w.le16(r.hardware_info);
  w.le16(r.hq_servd_ver);
  w.le32(r.capacity_high);
  w.le32(r.capacity_low);
  for (uint16_t t : r.time) w.le16(t);
  for (uint32_t a : {r.gateway, r.dns1, r.dns2, r.wins1, r.wins2}) w.be32(a);
  w.u8(r.version_major);
  w.u8(r.version_minor);
  w.zeros(2);
  w.le32(r.product_id);
  w.text(r.build_date, R::kBuildDateLen);
  w.text(r.sub_verion, R::kSubVersionLen);
  w.u8(r.flash_version_major);
  w.u8(r.flash_version_minor);
  w.u8(r.starting_mode);
  w.text(r.flash_subversion, R::kFlashSubVersionLen);
  w.text(r.flash_builddate, R::kFlashBuildDateLen);
  w.bytes(r.eth0_mac.data(), 6);
  w.u8(r.exp_revision);
  w.u8(r.iSCSIService);
  w.u8(r.fofb_status);
  w.u8(r.fofb_busy_flag);
}

ACPHReply DecodeACPHReply(const uint8_t* data, size_t len) {
  using R = ACPHReply;
  uint8_t raw[R::kSize] = {};
  if (len > 0) std::memcpy(raw, data, std::min(len, sizeof raw));
  ByteReader r(raw, sizeof raw);
  ACPHReply x;
  x.ip = r.be32();
  x.mask = r.be32();
  x.flag = r.le32();
  x.key = r.le32();
  x.hostname = r.text(R::kHostnameLen);
  x.group_name = r.text(R::kGroupLen);
  x.product = r.text(R::kProductLen);
  x.hardware_info = r.le16();
  x.hq_servd_ver = r.le16();
  x.capacity_high = r.le32();
  x.capacity_low = r.le32();
  for (uint16_t& t : x.time) t = r.le16();
  for (uint32_t* a : {&x.gateway, &x.dns1, &x.dns2, &x.wins1, &x.wins2}) *a = r.be32();
  x.version_major = r.u8();
  x.version_minor = r.u8();
  r.skip(2);
  x.product_id = r.le32();
  x.build_date = r.text(R::kBuildDateLen);
  x.sub_verion = r.text(R::kSubVersionLen);
  x.flash_version_major = r.u8();
  x.flash_version_minor = r.u8();
  x.starting_mode = r.u8();
  x.flash_subversion = r.text(R::kFlashSubVersionLen);
  x.flash_builddate = r.text(R::kFlashBuildDateLen);
  r.bytes(x.eth0_mac.data(), 6);
  x.exp_revision = r.u8();
  x.iSCSIService = r.u8();
  x.fofb_status = r.u8();
  x.fofb_busy_flag = r.u8();
  return x;
}

ACPCommand DecodeACPCommand(const uint8_t* data, size_t len) {
  ByteReader r(data, len);
  ACPCommand c;
  c.len = r.le32();
  c.type = r.le32();
  if (len > ACPCommand::kTextAt) c.msg = r.text(len - ACPCommand::kTextAt);
  return c;
}

namespace {

struct CodeName {
  uint16_t code;
  const char* name;
};

constexpr CodeName kRequestNames[] = {
    {ACP_DISCOVER, "ACP_DISCOVER"},
    {ACP_DISCOVER_STANDBY, "ACP_DISCOVER_STANDBY"},
    {ACP_DISCOVER_ISCSI, "ACP_DISCOVER_ISCSI"},
    {ACP_CHANGE_IP, "ACP_CHANGE_IP"},
    {ACP_PING, "ACP_PING"},
    {ACP_INFO, "ACP_INFO"},
    {ACP_FIRMUP_END, "ACP_FIRMUP_END"},
    {ACP_FIRMUP2, "ACP_FIRMUP2"},
    {ACP_INFO_HDD, "ACP_INFO_HDD"},
    {ACP_SPECIAL, "ACP_SPECIAL"},
    {ACP_PART, "ACP_PART"},
    {ACP_INFO_RAID, "ACP_INFO_RAID"},
    {ACP_COMMAND, "ACP_COMMAND"},
    {ACP_FILESEND, "ACP_FILESEND"},
    {ACP_FILESEND_END, "ACP_FILESEND_END"},
    {ACP_FORMAT, "ACP_FORMAT"},
    {ACP_ERASE_USER, "ACP_ERASE_USER"},
    {ACP_CLOCK_STATE, "ACP_CLOCK_STATE"},
    {ACP_ERROR_STATE, "ACP_ERROR_STATE"},
    {ACP_GET_NAS_FEATURE, "ACP_GET_NAS_FEATURE"},
    {ACP_SET_NAS_FEATURE, "ACP_SET_NAS_FEATURE"},
    {ACP_GET_IFINFO, "ACP_GET_IFINFO"},
    {ACP_GET_IFINFO_DETAIL, "ACP_GET_IFINFO_DETAIL"},
    {ACP_GET_BACKUPINFO, "ACP_GET_BACKUPINFO"},
    {ACP_CHANGE_IPIFSET, "ACP_CHANGE_IPIFSET"},
    {ACP_GET_RAIDINFO, "ACP_GET_RAIDINFO"},
    {ACP_GET_HDDINFO_DETAIL, "ACP_GET_HDDINFO_DETAIL"},
    {ACP_GET_LVMINFO_DETAIL, "ACP_GET_LVMINFO_DETAIL"},
    {ACP_GET_LVMVOLUME_INFO, "ACP_GET_LVMVOLUME_INFO"},
    {ACP_iSCSI_TARGET, "ACP_iSCSI_TARGET"},
};

}  // namespace

const char* AcpRequestName(uint16_t code) {
  for (const CodeName& c : kRequestNames)
    if (c.code == code) return c.name;
  return nullptr;
}

}  // namespace lanagent
