// The request and reply records of ACP_SPECIAL, the network changes and
// the interface information, field by field.
#include <algorithm>
#include <cstring>

#include "kestrun/base/bytes.h"
#include "protocol/acp.h"

namespace lanagent {

using kestrun::ByteReader;
using kestrun::ByteWriter;

namespace {

// The first `size` bytes of a payload, zero-padded when it is shorter: a record
// read from a short payload reads its missing bytes as zero.
std::vector<uint8_t> padded(const uint8_t* data, size_t len, size_t size) {
  std::vector<uint8_t> raw(size, 0);
  if (len > 0 && data != nullptr) std::memcpy(raw.data(), data, std::min(len, size));
  return raw;
}

}  // namespace

std::array<uint8_t, kPasswordFieldLen> ACPSpecial::password_field() const {
  std::array<uint8_t, kPasswordFieldLen> f{};
  std::copy_n(data.begin(), std::min(data.size(), f.size()), f.begin());
  return f;
}

void EncodeACPSpecial(const ACPSpecial& s, uint8_t* out) {
  ByteWriter w(out, ACPSpecial::kSize);
  w.u8(s.cmd);
  w.zeros(3);
  w.le32(s.action);
  const auto field = s.password_field();
  w.bytes(field.data(), field.size());
}

ACPSpecial DecodeACPSpecial(const uint8_t* data, size_t len) {
  const std::vector<uint8_t> raw = padded(data, len, ACPSpecial::kDataAt);
  ACPSpecial s;
  s.cmd = raw[ACPSpecial::kCmdAt];
  s.action = kestrun::load_le32(&raw[ACPSpecial::kActionAt]);
  if (len > ACPSpecial::kDataAt) s.data.assign(data + ACPSpecial::kDataAt, data + len);
  return s;
}

void EncodeACPChangeIp(const ACPChangeIp& r, uint8_t* out) {
  using R = ACPChangeIp;
  std::memset(out, 0, R::kSize);
  ByteWriter w(out, R::kSize);
  w.le16(r.flag);
  w.bytes(r.password.data(), R::kPasswordLen);
  w.seek(R::kChangeMaskAt);
  w.le32(r.change_mask);
  w.be32(r.ip);
  w.be32(r.mask);
  w.text(r.hostname, R::kHostnameLen);
  w.text(r.group, R::kGroupLen);
  w.seek(R::kTimeAt);
  for (int16_t t : r.time) w.le16(static_cast<uint16_t>(t));
  w.be32(r.gateway);
  for (uint32_t a : r.more_addresses) w.be32(a);
  w.le32(static_cast<uint32_t>(r.time_zone));
}

ACPChangeIp DecodeACPChangeIp(const uint8_t* data, size_t len) {
  using R = ACPChangeIp;
  const std::vector<uint8_t> raw = padded(data, len, R::kSize);
  ByteReader rd(raw.data(), raw.size());
  ACPChangeIp r;
  r.flag = rd.le16();
  rd.bytes(r.password.data(), R::kPasswordLen);
  rd.seek(R::kChangeMaskAt);
  r.change_mask = rd.le32();
  r.ip = rd.be32();
  r.mask = rd.be32();
  r.hostname = rd.text(R::kHostnameLen);
  r.group = rd.text(R::kGroupLen);
  rd.seek(R::kTimeAt);
  for (int16_t& t : r.time) t = static_cast<int16_t>(rd.le16());
  r.gateway = rd.be32();
  for (uint32_t& a : r.more_addresses) a = rd.be32();
  r.time_zone = static_cast<int32_t>(rd.le32());
  return r;
}

void EncodeACPChangeIpIfSet(const ACPChangeIpIfSet& r, uint8_t* out) {
  using R = ACPChangeIpIfSet;
  std::memset(out, 0, R::kSize);
  ByteWriter w(out, R::kSize);
  w.le16(r.flag);
  w.zeros(2);
  w.le32(r.change_mask);
  w.text(r.ifname, R::kIfnameLen);
  w.be32(r.ip);
  w.be32(r.mask);
  w.be32(r.gateway);
  w.le16(r.enable);
  w.zeros(2);
  w.be32(r.dns1);
  w.be32(r.dns2);
}

ACPChangeIpIfSet DecodeACPChangeIpIfSet(const uint8_t* data, size_t len) {
  using R = ACPChangeIpIfSet;
  const std::vector<uint8_t> raw = padded(data, len, R::kReadEnd);
  ByteReader rd(raw.data(), raw.size());
  ACPChangeIpIfSet r;
  r.flag = rd.le16();
  rd.skip(2);
  r.change_mask = rd.le32();
  r.ifname = rd.text(R::kIfnameLen);
  r.ip = rd.be32();
  r.mask = rd.be32();
  r.gateway = rd.be32();
  r.enable = rd.le16();
  rd.skip(2);
  r.dns1 = rd.be32();
  r.dns2 = rd.be32();
  return r;
}

std::vector<uint8_t> EncodeACPGetIfInfoReply(const ACPGetIfInfoReply& r) {
  using R = ACPGetIfInfoReply;
  std::vector<uint8_t> out(R::size_for(r.names.size()), 0);
  ByteWriter w(out.data(), out.size());
  w.le32(r.pkt_ver);
  w.le16(r.len);
  w.u8(r.if_count);
  w.seek(R::kNamesAt);
  for (const std::string& n : r.names) w.text(n, R::kSlot);
  return out;
}

ACPGetIfInfoReply DecodeACPGetIfInfoReply(const uint8_t* data, size_t len) {
  using R = ACPGetIfInfoReply;
  const std::vector<uint8_t> head = padded(data, len, R::kNamesAt);
  ACPGetIfInfoReply r;
  r.pkt_ver = kestrun::load_le32(&head[R::kPktVerAt]);
  r.len = kestrun::load_le16(&head[R::kLenAt]);
  r.if_count = head[R::kCountAt];
  for (uint64_t i = 0; i < r.if_count; ++i) {
    const uint64_t at = R::kNamesAt + i * R::kSlot;
    if (at + R::kSlot > len) break;
    ByteReader rd(data + at, R::kSlot);
    r.names.emplace_back(rd.text(R::kSlot));
  }
  return r;
}

void EncodeACPGetIfInfoDetailReply(const ACPGetIfInfoDetailReply& r, uint8_t* out) {
  using R = ACPGetIfInfoDetailReply;
  using E = ACPIfAddressEntry;
  std::memset(out, 0, R::kSize);
  ByteWriter w(out, R::kSize);
  w.le32(r.pkt_ver);
  w.le32(r.err_status);
  w.le16(r.len);
  w.zeros(2);
  w.text(r.name, R::kNameLen);
  w.bytes(r.mac.data(), 6);
  w.u8(r.ip_count);
  w.u8(r.flags);
  if (r.entries.empty()) return;
  const ACPIfAddressEntry& e = r.entries.front();
  w.seek(R::kEntriesAt);
  w.u8(e.family);
  w.u8(e.method);
  // Addresses in network order; the send swap turns those of an IPv4 entry.
  w.seek(R::kEntriesAt + E::kAddrAt);
  w.be32(e.addr);
  w.seek(R::kEntriesAt + E::kMaskAt);
  w.be32(e.mask);
}

ACPGetIfInfoDetailReply DecodeACPGetIfInfoDetailReply(const uint8_t* data, size_t len) {
  using R = ACPGetIfInfoDetailReply;
  using E = ACPIfAddressEntry;
  const std::vector<uint8_t> head = padded(data, len, R::kEntriesAt);
  ByteReader rd(head.data(), head.size());
  ACPGetIfInfoDetailReply r;
  r.pkt_ver = rd.le32();
  r.err_status = rd.le32();
  r.len = rd.le16();
  rd.skip(2);
  r.name = rd.text(R::kNameLen);
  rd.bytes(r.mac.data(), 6);
  r.ip_count = rd.u8();
  r.flags = rd.u8();
  for (uint64_t i = 0; i < r.ip_count; ++i) {
    const uint64_t at = R::kEntriesAt + i * E::kSize;
    if (at + E::kSize > len) break;
    const uint8_t* p = data + at;
    ACPIfAddressEntry e;
    e.family = p[E::kFamilyAt];
    e.method = p[E::kMethodAt];
    e.addr = kestrun::load_be32(p + E::kAddrAt);
    e.mask = kestrun::load_be32(p + E::kMaskAt);
    r.entries.push_back(e);
  }
  return r;
}

}  // namespace lanagent
