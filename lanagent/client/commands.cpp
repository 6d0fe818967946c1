// The client's commands: discover, ping, the authenticated changes, and the
// interface queries with their printing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/client_run.h"
#include "client/commands.h"
#include "client/json_out.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/dump.h"
#include "protocol/transport.h"

namespace lanagent::client {

using kestrun::debug_print;

namespace {

constexpr char kNetmask24[] = "255.255.255.0";
constexpr char kDefaultIfname[] = "eth0";
constexpr uint32_t kOneLineCommandType = 3;  // through the shell, its output returned

// The target once more, by its MAC address: after a change of address it
// answers at its new one, where the close must go.
void find_again(ClientRun& run, target_info* target) {
  target_info by_mac;
  by_mac.mac = target->mac;
  by_mac.match_cond = kMatchMac;
  target_info found;
  if (search_for(run, by_mac, &found) == 0) *target = found;
}

// Prints `message` for a failed step, unless a stop signal cut it short.
void step_failed(PermitSession& permit, const char* message) {
  if (!permit.interrupted()) std::puts(message);
}

// Closes the permit at the end of a command, with the message of a close that
// was not confirmed; `result` is the command's result so far.
int close_permit(PermitSession& permit, int result) {
  if (permit.close() != 0) {
    std::puts("Can't close 1 line command authentification!");
    return -1;
  }
  return result;
}

// The -P password read, the permit opened, try-auth, the request, close: the
// sequence of the changes that need an authenticated requester. `request` runs
// between try-auth and close and gives the command's result.
int authenticated_sequence(ClientRun& run, target_info target, const char* permit_failed,
                           const std::function<int()>& request) {
  if (run.argument.empty()) {
    std::puts("set '-P password'");
    return -1;
  }
  std::string password;
  if (!admin_password_argument(run, &password)) {
    std::puts("failed to one line command!");
    return -1;
  }
  PermitSession permit(run, target);
  if (!permit.open()) {
    wipe(password);
    step_failed(permit, permit_failed);
    return -1;
  }
  int result = -1;
  const bool authenticated = !permit.interrupted() && hq_client_DoTryAuthen(run, target, password) == 0;
  wipe(password);
  if (!authenticated) {
    step_failed(permit, "failed to one line command!");
  } else if (!permit.interrupted()) {
    result = request();
    if (result == 0) {
      find_again(run, &target);
      permit.retarget(target);
    }
  }
  return close_permit(permit, result);
}

bool search(ClientRun& run, target_info* target) {
  if (hq_client_SearchTarget(run, target) == 0) return true;
  std::puts("Can't find target!");
  return false;
}

// Sends a change request to the target and prints `done` for a reply with result
// 0, "failed" for any other.
int send_change(ClientRun& run, const target_info& target, const RequestSender& sender,
                std::span<const uint8_t> record, const char* done) {
  int result = -1;
  const Expect expect{acp_reply_code(sender.code), 0, nullptr};
  exchange(run, sender, target.ip, record, expect, [&](int* r) {
    const uint32_t code = AcpHeader().result;
    if (code == ACP_RESULT_OK) {
      std::puts(done);
      result = 0;
    } else {
      std::puts("failed");
      if (run.verbose()) std::printf("result=0x%08x\n", code);
    }
    *r = 0;
    return Next::kStop;
  });
  return result;
}

// The interface record of change_ip_if_set from the -g, -G, -J, -R and -S options.
bool change_record(const ClientRun& run, ACPChangeIpIfSet* r) {
  const change_target_info& c = run.change;
  r->ifname = c.interface;
  if (c.state_given != 0) {
    r->change_mask = FLAG_CHANGE_IFENABLE;
    if (c.state == "on") {
      r->enable = ACPChangeIpIfSet::kEnable;
    } else if (c.state == "off") {
      r->enable = 1;
    } else {
      std::puts("The option of '-J' is wrong. ");
      return false;
    }
    return true;
  }
  if (c.ip == 0 && c.dns1 == 0 && c.dns2 == 0) {
    std::puts("set DHCP");
    std::puts("if you want to FIXED... '-G IP address'");
    r->flag = static_cast<uint16_t>(FLAG_DHCP);
    r->change_mask = FLAG_CHANGE_IP;
    return true;
  }
  std::puts("set Fixed.");
  if (c.ip != 0) {
    std::printf(" FLAG_CHANGE_IP %ld\n", static_cast<long>(c.ip));
    r->change_mask |= FLAG_CHANGE_IP;
    r->ip = c.ip;
    r->mask = dotted_value(kNetmask24);
  }
  const struct {
    int n;
    uint32_t value;
    uint16_t clear;
    uint32_t set_flag, clear_flag;
    uint32_t* field;
  } dns[] = {{1, c.dns1, c.dns1_clear, FLAG_CHANGE_DNS1, FLAG_CLEAR_DNS1, &r->dns1},
             {2, c.dns2, c.dns2_clear, FLAG_CHANGE_DNS2, FLAG_CLEAR_DNS2, &r->dns2}};
  for (const auto& d : dns) {
    if (d.value != 0) {
      std::printf(" FLAG_CHANGE_DNS%d %ld\n", d.n, static_cast<long>(d.value));
      r->change_mask |= d.set_flag;
      *d.field = d.value;
    } else if (d.clear != 0) {
      std::printf(" FLAG_CHANGE_DNS%d clear %ld\n", d.n, static_cast<long>(d.value));
      r->change_mask |= d.clear_flag;
      *d.field = 0;
    }
  }
  std::puts("");
  return true;
}

Json if_detail_json(const ACPGetIfInfoDetailReply& r) {
  Json entries = Json::array();
  for (const ACPIfAddressEntry& e : r.entries) {
    const bool v4 = e.family == ACPIfAddressEntry::kFamilyIPv4;
    entries.push_back({{"family", e.family},
                       {"method", e.method},
                       {"ip", v4 ? Json(IpText(e.addr)) : Json()},
                       {"mask", v4 ? Json(IpText(e.mask)) : Json()}});
  }
  return {{"pkt_ver", r.pkt_ver},
          {"len", r.len},
          {"name", r.name},
          {"ip_count", r.ip_count},
          {"flags", r.flags},
          {"enabled", (r.flags & ACPGetIfInfoDetailReply::kFlagEnabled) != 0},
          {"mac", MacText(r.mac.data())},
          {"entries", entries},
          {"err_status", r.err_status}};
}

void dump_payload(const ClientRun& run, size_t own_length) {
  if (!run.debug()) return;
  const auto p = AcpPayload();
  const size_t n = std::min(own_length, p.size());
  debug_print("%s", DumpText(p.data(), "payload", p.data(), n).c_str());
}

}  // namespace

// A query broadcast to every appliance; the first reply is printed.
int broadcast_query(ClientRun& run, const RequestSender& sender, std::span<const uint8_t> payload,
                    const std::function<void()>& print, bool every_answer) {
  int result = -1;
  const Expect expect{acp_reply_code(sender.code), 0, nullptr};
  exchange(run, sender, kBroadcastIp, payload, expect, [&](int* r) {
    if (AcpHeader().result != ACP_RESULT_OK) {
      std::puts("failed");
    } else {
      print();
      result = 0;
    }
    *r = 0;
    return every_answer ? Next::kWait : Next::kStop;
  });
  return result;
}

void print_if_list(const ClientRun& run) {
  const auto p = AcpPayload();
  const ACPGetIfInfoReply r = DecodeACPGetIfInfoReply(p.data(), p.size());
  dump_payload(run, r.len);
  if (run.json != nullptr) {
    json_reply(run, {{"pkt_ver", r.pkt_ver}, {"len", r.len}, {"if_count", r.if_count}, {"names", r.names}});
    return;
  }
  std::printf("len=%d\n", r.len);
  std::printf("if_count=%d\n", r.if_count);
  std::printf("pkt_ver=0x%08x\n", r.pkt_ver);
  for (const std::string& name : r.names) std::printf("name=%s\n", name.c_str());
}

void print_if_detail(const ClientRun& run) {
  const auto p = AcpPayload();
  const ACPGetIfInfoDetailReply r = DecodeACPGetIfInfoDetailReply(p.data(), p.size());
  dump_payload(run, r.len);
  if (run.json != nullptr) {
    json_reply(run, if_detail_json(r));
    return;
  }
  std::printf("pkt_ver=0x%08x\n", r.pkt_ver);
  std::printf("len=%d\n", r.len);
  std::printf("ip_count=%d\n", r.ip_count);
  std::puts((r.flags & ACPGetIfInfoDetailReply::kFlagEnabled) ? "Enabled" : "Disabled");
  const MacAddr& m = r.mac;
  std::printf("MAC : %02X:%02X:%02X:%02X:%02X:%02X\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  int i = 0;
  for (const ACPIfAddressEntry& e : r.entries) {
    const char* method = e.method == ACPIfAddressEntry::kMethodDhcp     ? "dhcp"
                         : e.method == ACPIfAddressEntry::kMethodStatic ? "static"
                                                                        : "Unknown";
    std::printf("method[%d] : %s\n", i, method);
    if (e.family == ACPIfAddressEntry::kFamilyIPv4) {
      std::printf("IP[%d] : %s\n", i, IpText(e.addr).c_str());
      std::printf("MASK[%d] : %s\n", i, IpText(e.mask).c_str());
    } else {
      std::printf("IP[%d] : IPv6 is not supported\n", i);
    }
    ++i;
  }
  constexpr struct {
    uint32_t status;
    const char* text;
  } kErrors[] = {{ACPGetIfInfoDetailReply::kErrIp, "err_status : IP address error"},
                 {ACPGetIfInfoDetailReply::kErrNetmask, "err_status : NETMASK error"},
                 {ACPGetIfInfoDetailReply::kErrMac, "err_status : MAC address error"}};
  const char* text = "err_status : none";
  for (const auto& e : kErrors)
    if (r.err_status == e.status) text = e.text;
  std::puts(text);
}

int hq_client_Discover(ClientRun& run) { return discover_command(run, ACP_DISCOVER); }
int hq_client_DiscoverStandby(ClientRun& run) { return discover_command(run, ACP_DISCOVER_STANDBY); }

int hq_client_Ping(ClientRun&) {
  debug_print("-- hq_client_Ping\n");
  return 0;
}

int hq_client_TryAuth(ClientRun& run) {
  target_info target;
  if (!search(run, &target)) return -1;
  std::string password;
  if (!admin_password_argument(run, &password)) {
    std::puts("failed to one line command!");
    return -1;
  }
  PermitSession permit(run, target);
  if (!permit.open()) {
    wipe(password);
    step_failed(permit, "Can't parmit 1 line command!");
    return -1;
  }
  int result = 0;
  if (permit.interrupted() || hq_client_DoTryAuthen(run, target, password) != 0) {
    step_failed(permit, "failed to one line command!");
    result = -1;
  }
  wipe(password);
  return close_permit(permit, result);
}

// The one-line command: its record sent to the target, the output it answers
// with printed whatever the result.
int send_one_line_command(ClientRun& run, const target_info& target) {
  std::string text = run.argument.substr(0, run.argument.find('\n'));
  // The length field + 12 bytes: the text, its terminator and three more.
  std::vector<uint8_t> record(text.size() + 12, 0);
  kestrun::store_le32(&record[0], static_cast<uint32_t>(text.size()));
  kestrun::store_le32(&record[4], kOneLineCommandType);
  std::copy(text.begin(), text.end(), record.begin() + ACPCommand::kTextAt);
  int result = -1;
  const Expect expect{acp_reply_code(ACP_COMMAND), 0, &target.mac};
  exchange(run, SendOneLineCommand, target.ip, record, expect, [&](int* r) {
    const ACPHeader h = AcpHeader();
    const auto p = AcpPayload();
    const ACPCommand reply = DecodeACPCommand(p.data(), p.size());
    if (run.verbose()) {
      std::puts("get command reply.");
      std::printf("acph->result=%u\n", h.result);
      std::printf("acph->option_size = %d\n", h.option_size);
      std::printf("acpcp->len=%u\n", reply.len);
    }
    std::printf("%s\n", reply.msg.c_str());
    result = h.result == ACP_RESULT_OK ? 0 : -1;
    *r = 0;
    return Next::kStop;
  });
  return result;
}

// The administrator's password is typed at the prompt before the permit opens
// (read once: an appliance of a later version takes it for the permit too), and
// a refused authentication closes the permit again.
int hq_client_OneLineCommand(ClientRun& run) {
  target_info target;
  if (!search(run, &target)) return -1;
  std::string password;
  if (!admin_password_option(run, "", false, &password) || password.empty()) {
    wipe(password);
    std::puts("Authentication failed!");
    return -1;
  }
  PermitSession permit(run, target);
  if (!permit.open()) {
    wipe(password);
    step_failed(permit, "Can't parmit 1 line command!");
    return -1;
  }
  const bool ok = !permit.interrupted() && hq_client_DoTryAuthen(run, target, password) == 0;
  wipe(password);
  if (!ok) {
    step_failed(permit, "Authentication failed!");
    permit.close();
    return -1;
  }
  if (!permit.interrupted()) send_one_line_command(run, target);
  return close_permit(permit, 0);
}

int hq_client_ChangeIP(ClientRun& run) {
  target_info target;
  if (!search(run, &target)) return -1;
  return authenticated_sequence(run, target, "Can't permit 1 line command!", [&] {
    // To DHCP: the address bit set, everything else zero.
    ACPChangeIp r;
    r.flag = static_cast<uint16_t>(FLAG_DHCP);
    r.change_mask = ACPChangeIp::kChangeAddress;
    std::vector<uint8_t> record(ACPChangeIp::kSize);
    EncodeACPChangeIp(r, record.data());
    return send_change(run, target, SendChangeIp, record, "CHANGE IP");
  });
}

int hq_client_ChangeIP_IF_Set(ClientRun& run) {
  target_info target;
  if (!search(run, &target)) return -1;
  ACPChangeIpIfSet r;
  if (!change_record(run, &r)) return -1;
  std::vector<uint8_t> record(ACPChangeIpIfSet::kSize);
  EncodeACPChangeIpIfSet(r, record.data());
  return authenticated_sequence(run, target, "Can't parmit 1 line command!", [&] {
    return send_change(run, target, SendChangeIpIFSet, record, "CHANGE IP interface name set");
  });
}

int hq_client_GetIfInfo(ClientRun& run) {
  return broadcast_query(run, SendGetIfInfo, {}, [&] { print_if_list(run); });
}

int hq_client_GetIfInfoDetail(ClientRun& run) {
  uint8_t name[ACPGetIfInfoDetailReply::kNameLen] = {};
  const std::string& wanted = run.argument.empty() ? std::string(kDefaultIfname) : run.argument;
  std::memcpy(name, wanted.data(), std::min(wanted.size(), sizeof name - 1));
  return broadcast_query(run, SendGetIfInfoDetail, name, [&] { print_if_detail(run); });
}

}  // namespace lanagent::client
