// The client's reply wait, the discover commands and the target search.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/burst.h"
#include "client/client_run.h"
#include "client/json_out.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "protocol/dump.h"
#include "protocol/transport.h"

namespace lanagent::client {

using kestrun::debug_print;

namespace {

void print_target(const target_info& t) {
  std::puts("Target info");
  std::printf("Pkt Ver    : %lu\n", static_cast<unsigned long>(t.pkt_ver));
  std::printf("match_cond : %lu\n", static_cast<unsigned long>(t.match_cond));
  std::printf("hostname   : %s\n", t.hostname.c_str());
  std::printf("mac        : %02x:%02x:%02x:%02x:%02x:%02x\n", t.mac[0], t.mac[1], t.mac[2], t.mac[3], t.mac[4],
              t.mac[5]);
  std::printf("ip         : %lu\n", static_cast<unsigned long>(t.ip));
  std::printf("key        : %lu\n", static_cast<unsigned long>(t.key));
}

bool awaited(const Expect& e, const ACPHeader& h) {
  if (h.command != e.code && (e.other_code == 0 || h.command != e.other_code)) return false;
  return e.from == nullptr || h.connection_id == *e.from;
}

// ---- the appliance list ------------------------------------------------------------

}  // namespace

// The list file is at a fixed name in /tmp: never written through a symlink.
void append_list_line(int count, const ACPHReply& r) {
  int fd = open(kestrun::sys_path(kListFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  FILE* fp = fdopen(fd, "a");
  if (fp == nullptr) {
    close(fd);
    return;
  }
  std::fprintf(fp, "%3d:%4x, %15s, %15s,%15s, %15s, %x,%s,%s\n", count, r.product_id, IpText(r.ip).c_str(),
               IpText(r.mask).c_str(), IpText(r.dns1).c_str(), IpText(r.dns2).c_str(), r.flag, r.hostname.c_str(),
               r.product.c_str());
  std::fclose(fp);
}

namespace {

void show_line(int count, const ACPHReply& r) {
  const MacAddr& m = r.eth0_mac;
  std::printf("%3d %16s %25s %4x %16s %16s %02X:%02X:%02X:%02X:%02X:%02X\n", count, r.hostname.c_str(),
              r.product.c_str(), r.product_id, IpText(r.ip).c_str(), IpText(r.mask).c_str(), m[0], m[1], m[2], m[3],
              m[4], m[5]);
}

bool passes_filters(const ClientRun& run, const ACPHReply& r) {
  if (run.product_filter != 0 && run.product_filter != r.product_id) return false;
  if (run.flag_filter != 0 && (run.flag_filter & r.flag) == 0) return false;
  return true;
}

// Any one of the conditions given is enough: -I, -M and -H together pick the
// appliance that answers to either of them.
bool matches(const target_info& want, const ACPHReply& r) {
  if ((want.match_cond & kMatchIp) && r.ip == want.ip) return true;
  if ((want.match_cond & kMatchMac) && r.eth0_mac == want.mac) return true;
  return (want.match_cond & kMatchHostname) && r.hostname.compare(0, want.hostname.size(), want.hostname) == 0;
}

// One appliance as its discover reply describes it; the connection key stays out
// (it scrambles the passwords of this PC).
Json appliance_json(const ACPHeader& h, const ACPHReply& r) {
  auto version = [](uint8_t major, uint8_t minor) { return Json{{"major", major}, {"minor", minor}}; };
  return {{"pkt_ver", h.packet_version},
          {"ip", IpText(r.ip)},
          {"mask", IpText(r.mask)},
          {"flag", r.flag},
          {"hostname", r.hostname},
          {"group_name", r.group_name},
          {"product", r.product},
          {"hardware_info", r.hardware_info},
          {"hq_servd_ver", r.hq_servd_ver},
          {"capacity_high", r.capacity_high},
          {"capacity_low", r.capacity_low},
          {"time", json_time(r.time)},
          {"gateway", IpText(r.gateway)},
          {"DNS1", IpText(r.dns1)},
          {"DNS2", IpText(r.dns2)},
          {"WINS1", IpText(r.wins1)},
          {"WINS2", IpText(r.wins2)},
          {"VERSION", version(r.version_major, r.version_minor)},
          {"product_id", r.product_id},
          {"build_date", r.build_date},
          {"sub_verion", r.sub_verion},
          {"FLASH_VERSION", version(r.flash_version_major, r.flash_version_minor)},
          {"starting_mode", r.starting_mode},
          {"FLASH_SUBVERSION", r.flash_subversion},
          {"FLASH_BUILDDATE", r.flash_builddate},
          {"eth0_mac", MacText(r.eth0_mac.data())},
          {"exp_revision", r.exp_revision},
          {"iSCSIService", r.iSCSIService},
          {"fofb_status", r.fofb_status},
          {"fofb_busy_flag", r.fofb_busy_flag}};
}

}  // namespace

void remove_list_file() { unlink(kestrun::sys_path(kListFile).c_str()); }

bool passes_discover_filters(const ClientRun& run, const ACPHReply& r) { return passes_filters(run, r); }

Next DiscoverWait::on_reply(int* result) {
  const ACPHeader h = AcpHeader();
  const auto payload = AcpPayload();
  const ACPHReply r = DecodeACPHReply(payload.data(), payload.size());
  if (!passes_filters(run, r)) return Next::kWait;
  if (want.match_cond != 0 && !matched && matches(want, r)) {
    matched = true;
    if (stop_at_match) {
      if (run.verbose()) std::puts("matched target found!");
      found.pkt_ver = h.packet_version;
      found.ip = r.ip;
      found.mask = r.mask;
      found.key = r.key;
      found.hostname = r.hostname.substr(0, kHostnameField);
      found.mac = r.eth0_mac;
      found.product_id = r.product_id;
      *result = 0;
      return Next::kStop;
    }
  }
  ++count;
  append_list_line(count, r);
  if (run.show()) show_line(count, r);
  if (!stop_at_match) json_reply(run, appliance_json(h, r));
  return Next::kWait;
}

WaitResult reply_wait(ClientRun& run, const Expect& expect, const target_info* shown,
                      const std::function<Next(int* result)>& on_reply) {
  if (run.verbose() && shown != nullptr && shown->match_cond != 0) print_target(*shown);
  WaitResult w;
  int64_t deadline = kestrun::clock_now() + expect.seconds;
  for (;;) {
    const int64_t left = deadline - kestrun::clock_now();
    if (left <= 0) break;
    if (RecvApsClientCmd(static_cast<int>(left)) < 1) {
      // A datagram that fails the acceptance rules (a reply to another PC, say)
      // does not end the wait; only silence does.
      const RecvStatus why = acp_context().last_status;
      if (why == RecvStatus::kRejected) continue;
      break;
    }
    const ACPHeader h = AcpHeader();
    if (!awaited(expect, h)) continue;
    deadline = kestrun::clock_now() + expect.seconds;
    if (run.debug()) {
      const auto& buf = acp_context().buffer;
      debug_print("%s", DumpText(buf.data(), "ACPHeader", buf.data(), ACPHeader::kSize).c_str());
    }
    int result = -1;
    if (on_reply(&result) == Next::kStop) {
      w.stopped = true;
      w.result = result;
      return w;
    }
  }
  return w;
}

WaitResult burst_wait(ClientRun& run, BurstReader& reader, const Expect& expect, const target_info* shown,
                      const std::function<Next(int* result)>& on_reply) {
  if (run.verbose() && shown != nullptr && shown->match_cond != 0) print_target(*shown);
  WaitResult w;
  const int64_t silence = int64_t{expect.seconds} * 1000;
  int64_t deadline = now_ms() + silence;
  for (;;) {
    // Whatever the last drain took is handled before the socket is read again.
    while (reader.next()) {
      if (!awaited(expect, AcpHeader())) continue;
      deadline = now_ms() + silence;
      if (run.debug()) {
        const auto& buf = acp_context().buffer;
        debug_print("%s", DumpText(buf.data(), "ACPHeader", buf.data(), ACPHeader::kSize).c_str());
      }
      int result = -1;
      if (on_reply(&result) == Next::kStop) {
        w.stopped = true;
        w.result = result;
        return w;
      }
    }
    const int64_t left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{reader.fd(), POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) RecvTimedOut();
    if (r <= 0) break;
    reader.drain();
  }
  return w;
}

WaitResult exchange(ClientRun& run, const RequestSender& sender, uint32_t ip, std::span<const uint8_t> payload,
                    const Expect& expect, const std::function<Next(int* result)>& on_reply) {
  if (CreateApsClientSocket(run.ifname.c_str()) != 0) return {};
  WaitResult w;
  if (sender(ip, payload) == 0) w = reply_wait(run, expect, nullptr, on_reply);
  CloseApsSockets();
  return w;
}

int discover_command(ClientRun& run, uint16_t request) {
  const RequestSender& send = request == ACP_DISCOVER_STANDBY ? SendDiscoverStandby : SendDiscover;
  if (CreateApsClientSocket(run.ifname.c_str()) != 0) return -1;
  // The queue is sized before anything is sent.
  BurstReader reader(acp_context().udp_fd);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    remove_list_file();
    DiscoverWait d(run, run.target, false);
    burst_wait(run, reader, kDiscoverReplies, &run.target, [&](int* r) { return d.on_reply(r); });
    std::printf("total:%d\n", d.count);
    std::fflush(stdout);
    say_drops(reader, "discover");
    // The parent does not see the replies: the child writes the document.
    _exit(run.json != nullptr && !json_write(*run.json, run.json->replies) ? 1 : 0);
  }
  if (child < 0) kestrun::log_msg(LOG_NOTICE, "could not create child process\n");
  send(kBroadcastIp);
  int status = 0;
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  CloseApsSockets();
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void say_drops(const BurstReader& reader, const char* what) {
  const uint32_t dropped = reader.drops();
  if (dropped == 0) return;
  std::fprintf(stderr,
               "%s: %u datagrams were lost: the receive queue (%d bytes) overflowed, so appliances may be missing "
               "(net.core.rmem_max limits the queue unless run as root)\n",
               what, dropped, reader.queue_bytes());
}

int hq_client_SearchTarget(ClientRun& run, target_info* found) { return search_for(run, run.target, found); }

int search_for(ClientRun& run, const target_info& want, target_info* found) {
  if (CreateApsClientSocket(run.ifname.c_str()) != 0) return -1;
  BurstReader reader(acp_context().udp_fd);
  remove_list_file();
  DiscoverWait d(run, want, true);
  WaitResult w;
  if (SendDiscover(kBroadcastIp) == 0)
    w = burst_wait(run, reader, kDiscoverReplies, &want, [&](int* r) { return d.on_reply(r); });
  CloseApsSockets();
  if (!w.stopped) return -1;
  *found = d.found;
  return 0;
}

}  // namespace lanagent::client
