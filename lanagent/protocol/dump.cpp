#include "protocol/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "protocol/acp.h"

namespace lanagent {
namespace {

struct SecretField {
  uint16_t code;  // without the unicast bit
  uint16_t offset;
  uint16_t width;
};

// Scrambled passwords (a 32-byte field at 8; 8 bytes at 2 for a change of
// address) and the connection key of the discover replies.
constexpr SecretField kSecretFields[] = {
    {ACP_SPECIAL, 8, 32},        {ACP_FIRMUP2, 8, 32},
    {ACP_FORMAT, 8, 32},         {ACP_ERASE_USER, 8, 32},
    {ACP_CHANGE_IP, 2, 8},       {ACP_DISCOVER_REPLY, ACPHReply::kKeyAt, 4},
    {ACP_DISCOVER_STANDBY_REPLY, ACPHReply::kKeyAt, 4}, {ACP_DISCOVER_ISCSI_REPLY, ACPHReply::kKeyAt, 4},
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

void print_reply_record(const uint8_t* payload, size_t len) {
  ACPHReply r = DecodeACPHReply(payload, len);
  using kestrun::debug_print;
  debug_print("ip=%s\n", IpText(r.ip).c_str());
  debug_print("mask=%s\n", IpText(r.mask).c_str());
  debug_print("flag=0x%x%s%s%s%s%s%s%s%s\n", r.flag, (r.flag & FLAG_DHCP) ? " FLAG_DHCP" : "",
              (r.flag & FLAG_DHCP_CLIENT) ? " FLAG_DHCP_CLIENT" : "", (r.flag & FLAG_DHCP_SERVER) ? " FLAG_DHCP_SERVER" : "",
              (r.flag & FLAG_INITIALIZED) ? " FLAG_INITIALIZED" : "",
              (r.flag & FLAG_SUPPORT_HQ2HQ) ? " FLAG_SUPPORT_HQ2HQ" : "", (r.flag & FLAG_SLEEP) ? " FLAG_SLEEP" : "",
              (r.flag & FLAG_BACKUP) ? " FLAG_BACKUP" : "", (r.flag & FLAG_FIRMUP_NOW) ? " FLAG_FIRMUP_NOW" : "");
  debug_print("key=(hidden)\n");
  debug_print("hostname=%s\n", r.hostname.c_str());
  debug_print("group_name=%s\n", r.group_name.c_str());
  debug_print("product=%s\n", r.product.c_str());
  debug_print("hardware_info=0x%x\n", r.hardware_info);
  debug_print("hq_servd_ver=0x%04x\n", r.hq_servd_ver);
  debug_print("capacity_high=%u capacity_low=%u\n", r.capacity_high, r.capacity_low);
  debug_print("time=%04u/%02u/%02u %02u:%02u:%02u\n", r.time[0], r.time[1], r.time[2], r.time[3], r.time[4], r.time[5]);
  debug_print("gateway=%s\n", IpText(r.gateway).c_str());
  debug_print("DNS1=%s DNS2=%s\n", IpText(r.dns1).c_str(), IpText(r.dns2).c_str());
  debug_print("WINS1=%s WINS2=%s\n", IpText(r.wins1).c_str(), IpText(r.wins2).c_str());
  debug_print("VERSION=%u.%02u\n", r.version_major, r.version_minor);
  debug_print("product_id=0x%x\n", r.product_id);
  debug_print("build_date=%s\n", r.build_date.c_str());
  debug_print("sub_verion=%s\n", r.sub_verion.c_str());
  debug_print("FLASH_VERSION=%u.%02u\n", r.flash_version_major, r.flash_version_minor);
  debug_print("starting_mode=%u\n", r.starting_mode);
  debug_print("FLASH_SUBVERSION=%s\n", r.flash_subversion.c_str());
  debug_print("FLASH_BUILDDATE=%s\n", r.flash_builddate.c_str());
  debug_print("eth0_mac=%s\n", MacText(r.eth0_mac.data()).c_str());
  debug_print("exp_revision=%u iSCSIService=%u fofb_status=%u fofb_busy_flag=%u\n", r.exp_revision, r.iSCSIService,
              r.fofb_status, r.fofb_busy_flag);
}

constexpr struct {
  uint16_t code;
  const char* name;
} kDiscoverReplyNames[] = {
    {ACP_DISCOVER_REPLY, "ACP_DISCOVER_REPLY"},
    {ACP_DISCOVER_UNICAST_REPLY, "ACP_DISCOVER_UNICAST_REPLY"},
    {ACP_DISCOVER_STANDBY_REPLY, "ACP_DISCOVER_STANDBY_REPLY"},
    {ACP_DISCOVER_STANDBY_UNICAST_REPLY, "ACP_DISCOVER_STANDBY_UNICAST_REPLY"},
    {ACP_DISCOVER_ISCSI_REPLY, "ACP_DISCOVER_ISCSI_REPLY"},
    {ACP_DISCOVER_ISCSI_UNICAST_REPLY, "ACP_DISCOVER_ISCSI_UNICAST_REPLY"},
};

}  // namespace

void BlankSecrets(uint8_t* packet, size_t length) {
  const ACPHeader h = DecodeAcpHeader(packet, length);
  const uint16_t code = acp_base_code(h.command);
  const uint64_t start = h.header_size;
  if (start >= length) return;
  // Everything from header_size to the end of the datagram, whatever option_size
  // claims: a datagram that fails the length rule is still logged.
  const uint64_t payload_len = length - start;
  for (const SecretField& f : kSecretFields) {
    if (f.code != code) continue;
    const uint64_t from = std::min<uint64_t>(f.offset, payload_len);
    const uint64_t to = std::min<uint64_t>(uint64_t{f.offset} + f.width, payload_len);
    std::memset(packet + start + from, 0, static_cast<size_t>(to - from));
  }
}

std::string DumpText(const void* where, const char* label, const uint8_t* data, size_t len) {
  std::string out = format("%p: --<%s>-- len=%d\n", where, label, static_cast<int>(len));
  for (size_t i = 0; i < len; ++i) {
    if (i % 8 == 0) out += format("%03X: ", static_cast<unsigned>(i));
    out += format("%02X ", data[i]);
    if (i % 8 == 7) out += '\n';
  }
  out += '\n';
  return out;
}

void DumpAcphPacket(const uint8_t* packet, size_t length) {
  using kestrun::debug_print;
  if (kestrun::debug_level() <= 0) return;
  const ACPHeader h = DecodeAcpHeader(packet, length);
  const size_t shown = std::min<size_t>(length, size_t{h.option_size} + ACPHeader::kSize);
  std::vector<uint8_t> copy(packet, packet + shown);
  BlankSecrets(copy.data(), copy.size());

  debug_print("==========< ACPHeader >==========\n");
  debug_print("%s", DumpText(packet, "DumpAcphPacket", copy.data(), copy.size()).c_str());
  debug_print("header_size=0x%02x\tpacket_version=0x%lx\n", h.header_size, static_cast<unsigned long>(h.packet_version));
  debug_print("option_size=%d\tcommand=0x%04X\n", h.option_size, h.command);
  debug_print("connection_id=%s\n", MacText(h.connection_id.data()).c_str());
  debug_print("destination_id=%s\n", MacText(h.destination_id.data()).c_str());
  debug_print("result=%lx\n", static_cast<unsigned long>(h.result));

  const uint64_t start = h.header_size;
  const uint8_t* payload = start < shown ? copy.data() + start : nullptr;
  const size_t payload_len = payload ? static_cast<size_t>(shown - start) : 0;
  for (const auto& d : kDiscoverReplyNames) {
    if (d.code != h.command) continue;
    debug_print("%s=0x%04X\n", d.name, d.code);
    print_reply_record(payload, payload_len);
  }
  if (h.command == ACP_COMMAND || h.command == acp_reply_code(ACP_COMMAND)) {
    ACPCommand c = DecodeACPCommand(payload, payload_len);
    debug_print("----< ACPCommand >----\n");
    debug_print("len=%d type=%d\n", static_cast<int>(c.len), static_cast<int>(c.type));
    debug_print("msg=[%s]\n", c.msg.c_str());
  }
}

void LogPacket(const uint8_t* data, size_t len, uint32_t from_ip) {
  // Created owner-only and never through a symlink; a log that cannot be opened is skipped.
  const std::string path = kestrun::sys_path(kPacketLogPath);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  FILE* fp = fdopen(fd, "a");
  if (fp == nullptr) {
    close(fd);
    return;
  }
  std::vector<uint8_t> copy(data, data + len);
  BlankSecrets(copy.data(), copy.size());
  const time_t now = static_cast<time_t>(kestrun::clock_now());
  char when[64] = "";
  ctime_r(&now, when);
  std::fprintf(fp, "-- ip=%s len=%lu [%s]\n", IpText(from_ip).c_str(), static_cast<unsigned long>(len), when);
  std::fputs(DumpText(data, "PacketLogger", copy.data(), copy.size()).c_str(), fp);
  std::fclose(fp);
}

}  // namespace lanagent
