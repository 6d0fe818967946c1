// Interface information: the list of the appliance's interfaces and the state,
// MAC address, addressing method, address and netmask of one of them.
#include <arpa/inet.h>
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "protocol/acp.h"
#include "protocol/dump.h"
#include "protocol/transport.h"
#include "service/handlers.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr char kSysClassNet[] = "/sys/class/net";

// Copies the interface names into the record, at most as many as it has room for.
uint32_t list_interfaces(ACPGetIfInfoReply* r, size_t room) {
  const char* fn = "FillACPGetIfInfoReplyPacket";
  DIR* dir = opendir(kestrun::sys_path(kSysClassNet).c_str());
  if (dir == nullptr) {
    debug_print(">%s : returning with 0x%08x\n", fn, ACP_RESULT_REFUSED);
    return ACP_RESULT_REFUSED;
  }
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (r->names.size() >= room) break;
    debug_print(">%s : NetIf :%s\n", fn, e->d_name);
    r->names.emplace_back(e->d_name);
  }
  closedir(dir);
  return ACP_RESULT_OK;
}

uint32_t in_host_order(const in_addr& a) { return ntohl(a.s_addr); }

}  // namespace

uint32_t FillACPGetIfInfoReplyPacket(ReplyBuffer& reply) {
  const char* fn = "ACP_GET_IFINFO";
  std::puts("--ACP_GET_IFINFO");
  std::fflush(stdout);
  const int n = LibKestrunBin_GetNetIfNum();
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  ACPGetIfInfoReply r;
  r.len = static_cast<uint16_t>(ACPGetIfInfoReply::size_for(count) & 0xffff);
  r.if_count = static_cast<uint8_t>(count);
  const uint32_t result = list_interfaces(&r, count);
  // Room for the slots counted, even when fewer names were read the second time.
  r.names.resize(count);
  debug_print("%s: pkt_ver=0x%08x\n", fn, r.pkt_ver);
  debug_print("%s: len=%d\n", fn, r.len);
  debug_print("%s: if_count=%d\n", fn, r.if_count);
  if (result == ACP_RESULT_OK) reply.payload = EncodeACPGetIfInfoReply(r);
  return result;
}

uint32_t FillACPGetIfInfoDetailReplyPacket(ReplyBuffer& reply) {
  const char* fn = "FillACPGetIfInfoDetailReplyPacket";
  const auto payload = AcpPayload();
  char requested[ACPGetIfInfoDetailReply::kNameLen] = {};
  std::memcpy(requested, payload.data(), std::min(payload.size(), sizeof requested - 1));
  debug_print("%s : requested if_name = %s\n", "ACP_GET_IFINFO_DETAIL", requested);
  if (kestrun::debug_level() > 0) {
    uint8_t raw[ACPGetIfInfoDetailReply::kNameLen] = {};
    std::memcpy(raw, payload.data(), std::min(payload.size(), sizeof raw));
    debug_print("%s", DumpText(raw, "if_name", raw, sizeof raw).c_str());
  }

  ACPGetIfInfoDetailReply r;
  r.name = requested;
  r.err_status = ACPGetIfInfoDetailReply::kErrNone;
  r.flags = 0;
  r.entries.resize(1);
  ACPIfAddressEntry& entry = r.entries.front();
  std::printf("pGetIfInfoDetailPkt->name=%s\n", requested);
  std::fflush(stdout);

  uint32_t result = ACP_RESULT_OK;
  in_addr a{};
  if (Netdev_GetHwAddr(requested, r.mac.data()) != 0) {
    r.err_status = ACPGetIfInfoDetailReply::kErrMac;
    result = ACP_RESULT_REFUSED;
  } else if (LibKestrunBin_IsNetIfEnabled(requested) == 1) {
    r.flags |= ACPGetIfInfoDetailReply::kFlagEnabled;
    entry.family = ACPIfAddressEntry::kFamilyIPv4;
    if (Netdev_GetIpAddr(requested, &a) != 0) {
      r.err_status = ACPGetIfInfoDetailReply::kErrIp;
    } else {
      entry.addr = in_host_order(a);
      if (Netdev_GetNetmask(requested, &a) != 0) {
        r.err_status = ACPGetIfInfoDetailReply::kErrNetmask;
      } else {
        entry.mask = in_host_order(a);
        if (LibKestrunBin_IsNetIfDhcp(requested) == 1) {
          debug_print("%s : setting FLAG_IP_DHCP\n", fn);
          entry.method = ACPIfAddressEntry::kMethodDhcp;
        } else {
          debug_print("%s : setting FLAG_IP_STATIC\n", fn);
          entry.method = ACPIfAddressEntry::kMethodStatic;
        }
      }
    }
  }
  if (result == ACP_RESULT_OK) {
    reply.payload.assign(ACPGetIfInfoDetailReply::kSize, 0);
    EncodeACPGetIfInfoDetailReply(r, reply.payload.data());
  }
  return result;
}

}  // namespace lanagent
