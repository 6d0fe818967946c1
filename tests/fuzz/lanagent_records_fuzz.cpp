// The records of ACP_SPECIAL, the changes and the interface replies,
// the password descrambler, and the client's handling of replies (the discover
// list, the interface printers), on any bytes. Nothing may read outside the
// bytes given, a descrambled password is always a terminated text of at most 32
// characters, and a password scrambled and descrambled comes back.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_run.h"
#include "client/commands.h"
#include "fake_link.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/paths.h"
#include "protocol/acp.h"
#include "protocol/scramble.h"
#include "protocol/transport.h"

namespace {

using lanagent_test::FakeLink;

FakeLink& fake() {
  static FakeLink link;
  static bool ready = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/kestrun-fuzz-records-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("KESTRUN_ROOT", dir.c_str(), 1);
    mkdir((dir + "/tmp").c_str(), 0755);
    lanagent::set_link(&link);
    lanagent::acp_context().ifname = "eth0";
    // The printers write to standard output: not into the fuzzer's log.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return true;
  }();
  (void)ready;
  return link;
}

void check_descramble(const uint8_t* data, size_t size) {
  if (size < 4) return;
  char out[lanagent::kClearPasswordBuffer];
  std::memset(out, 0x55, sizeof out);
  lanagent::DescramblePassword(out, data + 4, size - 4, kestrun::load_le32(data));
  if (strnlen(out, sizeof out) > lanagent::kMaxPasswordLen) std::abort();

  // Any text without NUL of at most 32 bytes comes back.
  const size_t n = std::min(size - 4, lanagent::kMaxPasswordLen);
  const char* text = reinterpret_cast<const char*>(data + 4);
  if (memchr(text, 0, n) != nullptr) return;
  uint8_t field[lanagent::kPasswordFieldLen] = {};
  if (lanagent::ScramblePassword(field, sizeof field, text, n, kestrun::load_le32(data)) == 0) std::abort();
  lanagent::DescramblePassword(out, field, sizeof field, kestrun::load_le32(data));
  // A block that scrambles to all zero bytes ends the text early (as likely as a
  // 64-bit collision): only a shorter prefix may come back.
  if (std::string(out) != std::string(text, n) && std::string(text, n).rfind(out, 0) != 0) std::abort();
}

void decode_all(const uint8_t* data, size_t size) {
  (void)lanagent::DecodeACPSpecial(data, size).password_field();
  const lanagent::ACPChangeIp c = lanagent::DecodeACPChangeIp(data, size);
  if (c.hostname.size() > lanagent::ACPChangeIp::kHostnameLen) std::abort();
  (void)lanagent::DecodeACPChangeIpIfSet(data, size);
  const lanagent::ACPGetIfInfoReply l = lanagent::DecodeACPGetIfInfoReply(data, size);
  if (l.names.size() > l.if_count) std::abort();
  const lanagent::ACPGetIfInfoDetailReply d = lanagent::DecodeACPGetIfInfoDetailReply(data, size);
  if (d.entries.size() > d.ip_count) std::abort();
  (void)lanagent::DecodeACPHReply(data, size);
}

// The bytes as a reply that reached the client: through the acceptance rules,
// then to what the client does with its code.
void client_takes(const uint8_t* data, size_t size) {
  FakeLink& link = fake();
  const size_t n = std::min(size, lanagent::ACP_MAX_DATAGRAM);
  auto& buf = lanagent::acp_context().buffer;
  if (n > 0) std::memcpy(buf.data(), data, n);  // an empty input comes as a null pointer
  if (lanagent::AcceptDatagram(n, 0xC0A83202, lanagent::ACP_SERVER_PORT) <= 0) return;
  lanagent::client::ClientRun run;
  run.ifname = "eth0";
  run.flags = lanagent::client::kClientShow;
  run.target.match_cond = size & 7;
  run.target.hostname = "NAS";
  run.target.mac = link.mac;
  run.product_filter = (size & 8) ? 0x7E51 : 0;
  switch (lanagent::AcpCommand()) {
    case lanagent::ACP_DISCOVER_REPLY:
    case lanagent::ACP_DISCOVER_STANDBY_REPLY: {
      lanagent::client::DiscoverWait w(run, run.target, (size & 16) != 0);
      int result = -1;
      w.on_reply(&result);
      unlink(kestrun::sys_path(lanagent::client::kListFile).c_str());
      break;
    }
    case 0xCD70: lanagent::client::print_if_list(run); break;
    case 0xCD80: lanagent::client::print_if_detail(run); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake();
  // Exact-size copies, so that a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  decode_all(copy.data(), copy.size());
  check_descramble(copy.data(), copy.size());
  client_takes(copy.data(), copy.size());
  return 0;
}
