// ACP datagrams of any bytes through acceptance and dispatch, over a fake link
// (discover, ACP_SPECIAL, the changes and the interface queries included).
// Whatever the header claims, nothing may be read or written outside the
// datagram (the receive buffer's unused tail is poisoned), and every frame the
// daemon sends must be well formed: lengths, TTL and both checksums.
#include <sanitizer/asan_interface.h>
#include <stdlib.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_link.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/byte_order.h"
#include "protocol/dump.h"
#include "protocol/frame.h"
#include "service/dispatch.h"

namespace {

using lanagent_test::FakeLink;

constexpr uint32_t kNear = 0xC0A8320A;  // on the link, in the ARP table
constexpr uint32_t kFar = 0x0A090005;   // behind the router

FakeLink& fake() {
  static FakeLink link;
  static bool ready = [] {
    // A root of our own, so that the route file read stays off the host.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/kestrun-fuzz-acp-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("KESTRUN_ROOT", dir.c_str(), 1);
    // Tools found through PATH (ifconfig) only in the root, a clock of the root's
    // own, and the handlers' printing off the fuzzer's log.
    setenv("PATH", (dir + "/bin").c_str(), 1);
    setenv("KESTRUN_CLOCK_FILE", (dir + "/clock").c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    lanagent::set_link(&link);
    lanagent::acp_context().ifname = "eth0";
    link.arp[kNear] = {0x02, 0, 0, 0, 0, 0x10};
    kestrun::debug_set(1, std::fopen("/dev/null", "we"));
    return true;
  }();
  (void)ready;
  return link;
}

void check_frame(const std::vector<uint8_t>& f) {
  using kestrun::load_be16;
  if (f.size() < lanagent::kFrameOverhead + 30) std::abort();
  const uint8_t* ip = f.data() + 14;
  if (ip[0] != 0x45 || ip[8] != 64 || ip[9] != 17) std::abort();
  if (load_be16(ip + 2) != f.size() - 14 || load_be16(ip + 24) != f.size() - 34) std::abort();
  if (lanagent::InetChecksum(ip, 20) != 0) std::abort();
  std::vector<uint8_t> v(ip + 12, ip + 20);
  v.push_back(0);
  v.push_back(17);
  v.insert(v.end(), ip + 24, ip + 26);
  v.insert(v.end(), ip + 20, f.data() + f.size());
  if (lanagent::InetChecksum(v.data(), v.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeLink& link = fake();
  link.frames.clear();
  const size_t n = std::min(size, lanagent::ACP_MAX_DATAGRAM);

  // The helpers that run on any received bytes, on an exact-size copy.
  std::vector<uint8_t> copy(data, data + n);
  lanagent::BlankSecrets(copy.data(), copy.size());
  lanagent::SwapAcpFields(copy.data(), copy.size(), lanagent::kSwapReceived);

  auto& buf = lanagent::acp_context().buffer;
  if (n > 0) std::memcpy(buf.data(), data, n);  // an empty input comes as a null pointer
  ASAN_POISON_MEMORY_REGION(buf.data() + n, buf.size() - n);
  // A repeated reply arms the real-time alarm, which is also the fuzzer's own
  // timeout timer: the fuzzer's timer is put back after each request.
  itimerval fuzzer_timer{};
  getitimer(ITIMER_REAL, &fuzzer_timer);
  if (lanagent::AcceptDatagram(n, (size & 1) ? kFar : kNear, 22937) > 0) lanagent::DispatchRequest();
  setitimer(ITIMER_REAL, &fuzzer_timer, nullptr);
  ASAN_UNPOISON_MEMORY_REGION(buf.data() + n, buf.size() - n);

  for (const auto& f : link.frames) check_frame(f);
  return 0;
}
