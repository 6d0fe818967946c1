// The wire format, the acceptance rules, the byte-order table, frame building and
// the dispatcher, in-process over a fake link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "datagram.h"
#include "fake_link.h"
#include "harness.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/acp.h"
#include "protocol/byte_order.h"
#include "protocol/dump.h"
#include "protocol/frame.h"
#include "protocol/senders.h"
#include "protocol/transport.h"
#include "service/dispatch.h"
#include "service/state.h"

// Datagrams are described with designated initializers that name only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace lanagent;
using lanagent_test::FakeLink;
using lanagent_test::UseLink;
using namespace lanagent_test;

// ---- Header -------------------------------------------------------------------

TEST(AcpHeader, FieldsSitAtTheirOffsetsLittleEndian) {
  ACPHeader h;
  h.command = 0x8042;
  h.option_size = 0x0102;
  h.connection_id = kPcMac;
  h.destination_id = kOtherMac;
  h.result = 0x80000001;
  uint8_t b[32];
  std::memset(b, 0xAA, sizeof b);
  EncodeAcpHeader(h, b);
  const Bytes want = {0x20, 0, 0, 0, 0x0B, 0, 0x01, 0, 0x42, 0x80, 0x02, 0x01, 0, 0, 0, 0,
                      2,    0, 0, 0, 0,    0x10, 2, 0, 0, 0, 0, 0x99, 0x01, 0, 0, 0x80};
  EXPECT_EQ(Bytes(b, b + 32), want);
  const ACPHeader back = DecodeAcpHeader(b, 32);
  EXPECT_EQ(back.command, 0x8042);
  EXPECT_EQ(back.destination_id, kOtherMac);
  EXPECT_EQ(back.result, 0x80000001u);
  // A short datagram decodes with the missing bytes as zero.
  EXPECT_EQ(DecodeAcpHeader(b, 29).result, 0x01u);
  EXPECT_EQ(DecodeAcpHeader(b, 10).destination_id, MacAddr{});
}

// ---- Acceptance -----------------------------------------------------------------

TEST(Acceptance, RulesOfTheReceiveStep) {
  FakeLink link;
  UseLink use(link);
  struct Case {
    const char* name;
    Dgram d;
    bool accepted;
  } cases[] = {
      {"broadcast id", {}, true},
      {"own MAC", {.dest = link.mac}, true},
      {"another appliance's MAC", {.dest = kOtherMac}, false},
      {"29 bytes", {.length = 29}, false},
      {"30 bytes, header_size 30", {.header_size = 30, .length = 30}, true},
      {"version below the lowest", {.version = 0x0000FFFF}, false},
      {"lowest version", {.version = LOWEST_VERSION}, true},
      {"a later version", {.version = 0x00020000}, true},
      {"32 bytes with option_size 1", {.option_size = 1}, false},
      {"payload longer than option_size", {.payload = Bytes(8), .option_size = 4}, false},
      {"longer than a read: cut to 7500", {.payload = Bytes(7500 - 32 + 1)}, false},
      {"exactly 7500", {.payload = Bytes(7500 - 32)}, true},
  };
  for (const Case& c : cases) {
    const Bytes b = build(c.d);
    const int got = receive(b);
    EXPECT_EQ(got > 0, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(got, static_cast<int>(b.size())) << c.name;
      EXPECT_EQ(AcpRequesterAddr(), kPcIp);
      EXPECT_EQ(acp_context().requester_port, kPcPort);
      EXPECT_EQ(AcpRequesterId(), kPcMac);
      EXPECT_EQ(acp_context().last_status, RecvStatus::kAccepted);
    } else {
      EXPECT_EQ(acp_context().last_status, RecvStatus::kRejected) << c.name;
    }
  }
}

// ---- Byte order ---------------------------------------------------------------

Bytes swapped(uint16_t code, Bytes payload, long option_size = -1, long header_size = -1) {
  Bytes b = build({.code = code, .payload = std::move(payload), .header_size = header_size, .option_size = option_size});
  SwapAcpFields(b.data(), b.size(), kSwapForSend);
  return Bytes(b.begin() + 32, b.end());
}

TEST(ByteOrder, DiscoverReplyAddressesTravelReversed) {
  ACPHReply r;
  r.ip = 0xC0A8010A;  // 192.168.1.10
  r.gateway = 0xC0A80101;
  r.key = 0x11223344;
  Bytes p(ACPHReply::kSize);
  EncodeACPHReply(r, p.data());
  for (uint16_t code : {ACP_DISCOVER_REPLY, ACP_DISCOVER_UNICAST_REPLY, ACP_DISCOVER_ISCSI_UNICAST_REPLY}) {
    Bytes w = swapped(code, p);
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0x0A, 0x01, 0xA8, 0xC0})) << std::hex << code;
    EXPECT_EQ(kestrun::load_le32(&w[ACPHReply::kGatewayAt]), 0xC0A80101u);
    EXPECT_EQ(kestrun::load_le32(&w[ACPHReply::kKeyAt]), 0x11223344u) << "not an address";
  }
  // The same bytes under a code without swap rules stay as they are.
  EXPECT_EQ(swapped(acp_reply_code(ACP_PING), p), p);
}

TEST(ByteOrder, TableFieldsAndInterfaceEntries) {
  // Backup info reply: u16 at 0; u32 at 4, 8, 12, 16.
  Bytes p(20);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  Bytes w = swapped(acp_reply_code(ACP_GET_BACKUPINFO), p);
  EXPECT_EQ(w, (Bytes{1, 0, 2, 3, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16}));
  // Request ACP_GET_BACKUPINFO, also with the unicast bit.
  EXPECT_EQ(swapped(ACP_GET_BACKUPINFO | ACP_UNICAST_BIT, {1, 2, 3, 4}), (Bytes{4, 3, 2, 1}));

  // Interface detail: two entries, only the IPv4 one (first byte 1) is turned.
  Bytes d(64 + 2 * 88);
  d[34] = 2;
  d[64] = 1;
  d[64 + 4] = 192, d[64 + 5] = 168, d[64 + 6] = 1, d[64 + 7] = 10;
  d[152] = 0;
  d[152 + 4] = 9, d[152 + 7] = 8;
  Bytes dw = swapped(acp_reply_code(ACP_GET_IFINFO_DETAIL), d);
  EXPECT_EQ(Bytes(dw.begin() + 68, dw.begin() + 72), (Bytes{10, 1, 168, 192}));
  EXPECT_EQ(dw[152 + 4], 9);
  // The conversion is its own inverse.
  Bytes twice = build({.code = acp_reply_code(ACP_GET_IFINFO_DETAIL), .payload = d});
  const Bytes orig = twice;
  SwapAcpFields(twice.data(), twice.size(), kSwapForSend);
  SwapAcpFields(twice.data(), twice.size(), kSwapReceived);
  EXPECT_EQ(twice, orig);
}

TEST(ByteOrder, StaysInsideTheDatagramWhateverTheHeaderSays) {
  // The entry count claims 255 entries, option_size claims more than is there,
  // header_size points past the end: nothing outside the bytes is touched.
  Bytes d(70, 0);
  d[34] = 255;
  d[64] = 1;
  Bytes b = build({.code = acp_reply_code(ACP_GET_IFINFO_DETAIL), .payload = d, .option_size = 60000});
  b.push_back(0xEE);  // a guard byte beyond the datagram handed over
  SwapAcpFields(b.data(), b.size() - 1, kSwapReceived);
  EXPECT_EQ(b.back(), 0xEE);
  Bytes c = build({.code = ACP_DISCOVER_REPLY, .payload = Bytes(8, 7), .header_size = 1000});
  const Bytes before = c;
  SwapAcpFields(c.data(), c.size(), kSwapReceived);
  EXPECT_EQ(c, before);
  // A field cut by the end of the datagram is left alone.
  EXPECT_EQ(swapped(ACP_GET_BACKUPINFO, {1, 2, 3}), (Bytes{1, 2, 3}));
}

// ---- Frames ---------------------------------------------------------------------

TEST(Frame, InternetChecksum) {
  const Bytes rfc = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};  // RFC 1071's example: sum 0xddf2
  EXPECT_EQ(InetChecksum(rfc.data(), rfc.size()), 0x220d);
  const Bytes odd = {0x01};
  EXPECT_EQ(InetChecksum(odd.data(), odd.size()), 0xFEFF);
  EXPECT_EQ(InetChecksum(nullptr, 0), 0xFFFF);
}

uint16_t udp_verify(const Bytes& f) {
  // Pseudo-header + UDP header + data sums to 0xFFFF when the checksum is right.
  Bytes v;
  v.insert(v.end(), f.begin() + 26, f.begin() + 34);
  v.push_back(0);
  v.push_back(17);
  v.insert(v.end(), f.begin() + 38, f.begin() + 40);
  v.insert(v.end(), f.begin() + 34, f.end());
  return InetChecksum(v.data(), v.size());
}

TEST(Frame, HeadersAndChecksums) {
  for (size_t len : {size_t{0}, size_t{1}, size_t{32}, size_t{33}, size_t{372}}) {
    Bytes payload(len);
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    FrameSpec s;
    s.dst_mac = kPcMac;
    s.src_mac = kOtherMac;
    s.src_ip = 0xC0A83202;
    s.dst_ip = kPcIp;
    s.src_port = 22936;
    s.dst_port = 40000;
    s.ip_id = 0x1234;
    s.payload = payload.data();
    s.payload_len = len;
    Bytes f(kFrameBufferSize);
    const size_t n = BuildFrame(s, f.data());
    ASSERT_EQ(n, len + 42);
    f.resize(n);
    Frame fr{f};
    EXPECT_EQ(fr.eth_dst(), kPcMac);
    EXPECT_EQ(kestrun::load_be16(&f[12]), 0x0800);
    EXPECT_EQ(f[14], 0x45);
    EXPECT_EQ(kestrun::load_be16(&f[16]), len + 28);
    EXPECT_EQ(fr.ip_id(), 0x1234);
    EXPECT_EQ(f[22], 64);
    EXPECT_EQ(f[23], 17);
    EXPECT_EQ(InetChecksum(&f[14], 20), 0) << "IPv4 header checksum";
    EXPECT_EQ(kestrun::load_be16(&f[38]), len + 8);
    EXPECT_EQ(udp_verify(f), 0) << "UDP checksum, len " << len;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), f.begin() + 42));
  }
}

TEST(Frame, ZeroUdpChecksumIsSentAsAllOnesAndOversizeIsRefused) {
  Bytes payload(2, 0);
  FrameSpec s;
  s.src_ip = 0x0A000001;
  s.dst_ip = 0x0A000002;
  s.src_port = 1;
  s.dst_port = 2;
  s.payload = payload.data();
  s.payload_len = 2;
  Bytes f(kFrameBufferSize);
  BuildFrame(s, f.data());
  // Make the data word cancel the sum: the checksum then computes to 0.
  kestrun::store_be16(payload.data(), kestrun::load_be16(&f[40]));
  BuildFrame(s, f.data());
  EXPECT_EQ(kestrun::load_be16(&f[40]), 0xFFFF);
  f.resize(44);
  EXPECT_EQ(udp_verify(f), 0);

  Bytes big(kMaxAcpSend + 1);
  s.payload = big.data();
  s.payload_len = big.size();
  EXPECT_EQ(BuildFrame(s, f.data()), 0u);
}

// ---- Dispatch over the fake link ------------------------------------------------

class DispatchTest : public ::testing::Test {
 protected:
  FakeLink link;
  UseLink use{link};
  void SetUp() override {
    acp_context().ip_id = 100;
    link.arp[kPcIp] = kPcMac;
  }
  std::vector<Frame> dispatch(const Dgram& d, uint32_t from = kPcIp) {
    return lanagent_test::dispatch(link, build(d), from);
  }
};

TEST_F(DispatchTest, PingByBroadcastIsAnsweredToTheLimitedBroadcast) {
  auto f = dispatch({.code = ACP_PING});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].eth_dst(), kBroadcastId);
  EXPECT_EQ(f[0].ip_dst(), kBroadcastIp);
  EXPECT_EQ(f[0].ip_src(), link.ip);
  EXPECT_EQ(f[0].sport(), ACP_SERVER_PORT);
  EXPECT_EQ(f[0].dport(), kPcPort);
  EXPECT_EQ(link.resolves, 0) << "no ARP query for a broadcast";
  const ACPHeader h = f[0].acp();
  EXPECT_EQ(h.command, 0xC040);
  EXPECT_EQ(h.header_size, 32);
  EXPECT_EQ(h.packet_version, ACP_PACKET_VERSION);
  EXPECT_EQ(h.option_size, 0);
  EXPECT_EQ(h.connection_id, link.mac);
  EXPECT_EQ(h.destination_id, kPcMac);
  EXPECT_EQ(h.result, 0u);
}

TEST_F(DispatchTest, UnicastBitOrOwnMacIsAnsweredToTheRequester) {
  for (Dgram d : {Dgram{.code = ACP_PING | ACP_UNICAST_BIT, .dest = link.mac},
                  Dgram{.code = ACP_PING | ACP_UNICAST_BIT}, Dgram{.code = ACP_PING, .dest = link.mac}}) {
    auto f = dispatch(d);
    ASSERT_EQ(f.size(), 1u) << std::hex << d.code;
    EXPECT_EQ(f[0].acp().command, 0xC040) << "the unicast bit is not carried into a ping reply";
    EXPECT_EQ(f[0].ip_dst(), kPcIp);
    EXPECT_EQ(f[0].eth_dst(), kPcMac);
  }
}

TEST_F(DispatchTest, UnknownCodesAndOtherAppliancesRepliesGetNothing) {
  for (uint16_t code : {uint16_t{0x8FF0}, ACP_DISCOVER_REPLY, ACP_DISCOVER_UNICAST_REPLY, ACP_DISCOVER_STANDBY_REPLY,
                        ACP_DISCOVER_ISCSI_REPLY, ACP_INFO, uint16_t{0xC040}})
    EXPECT_TRUE(dispatch({.code = code}).empty()) << std::hex << code;
  // A link whose MAC address cannot be read drops the request.
  ASSERT_GT(receive(build({.code = ACP_PING})), 0);
  link.up = false;
  link.frames.clear();
  DispatchRequest();
  EXPECT_TRUE(link.frames.empty());
}

TEST_F(DispatchTest, IdentificationGoesUpByOneAndWraps) {
  acp_context().ip_id = 0xFFFE;
  std::vector<uint16_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(dispatch({.code = ACP_PING}).at(0).ip_id());
  EXPECT_EQ(ids, (std::vector<uint16_t>{0xFFFE, 0xFFFF, 0x0000}));
}

TEST_F(DispatchTest, UnresolvedRequesterGoesThroughTheDefaultGateway) {
  kt::SimRoot root;
  auto guard = root.use();
  root.write("/proc/net/route",
             "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
             "eth0\t0032A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
             "eth0\t00000000\t0132A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  const MacAddr gw_mac{0x02, 0, 0, 0, 0, 0x01, };
  link.arp[0xC0A83201] = gw_mac;
  const uint32_t far = 0x0A090005;       // 10.9.0.5: behind the router
  const uint32_t near = 0xC0A83214;      // 192.168.50.20: on the link, not in the table

  auto f = dispatch({.code = ACP_PING, .dest = link.mac}, far);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].eth_dst(), gw_mac);
  EXPECT_EQ(f[0].ip_dst(), far);

  EXPECT_TRUE(dispatch({.code = ACP_PING, .dest = link.mac}, near).empty()) << "same subnet, unresolved";
  f = dispatch({.code = ACP_PING | ACP_UNICAST_BIT}, near);
  ASSERT_EQ(f.size(), 1u) << "a unicast request is answered through the gateway";
  EXPECT_EQ(f[0].eth_dst(), gw_mac);

  root.remove("/proc/net/route");
  EXPECT_TRUE(dispatch({.code = ACP_PING, .dest = link.mac}, far).empty()) << "no gateway";
}

// The daemon never waits for an address: a reply to a requester the ARP table
// does not hold waits in a queue, looked up again every 200 ms after a probe, and
// leaves as the frame it would have been (or through the gateway, or not at all).
class DeferredReplies : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    acp_context().defer_unresolved = true;
  }
  void TearDown() override {
    acp_context().defer_unresolved = false;
    // Whatever a case left waiting gives up.
    for (int64_t later = 1; PendingReplyCount() > 0 && later < 100; ++later)
      ServicePendingReplies(MonotonicMs() + later * kProbeIntervalMs);
  }
  // Serves the queue `ms` after now; the frames it sent.
  std::vector<Frame> after(int64_t ms) {
    link.frames.clear();
    ServicePendingReplies(MonotonicMs() + ms);
    std::vector<Frame> out;
    for (auto& f : link.frames) out.push_back(Frame{f});
    return out;
  }
  // Everything but the identification and the header checksum that covers it.
  static Bytes without_id(Bytes raw) {
    for (size_t at : {18u, 19u, 24u, 25u}) raw[at] = 0;
    return raw;
  }
};

TEST_F(DeferredReplies, ResolvedLaterTheFrameIsTheSame) {
  const uint32_t late = 0xC0A83220;  // 192.168.50.32: on the link, not in the table yet
  const MacAddr late_mac{0x02, 0, 0, 0, 0, 0x32};
  const Dgram ping{.code = ACP_PING, .dest = link.mac};
  EXPECT_TRUE(dispatch(ping, late).empty()) << "nothing waits for the address";
  EXPECT_EQ(PendingReplyCount(), 1u);
  // Others are answered meanwhile.
  EXPECT_EQ(dispatch(ping).size(), 1u);
  EXPECT_TRUE(after(kProbeIntervalMs).empty());
  link.arp[late] = late_mac;
  auto f = after(2 * kProbeIntervalMs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(PendingReplyCount(), 0u);
  EXPECT_EQ(f[0].eth_dst(), late_mac);
  // Byte for byte what an answer at once gives.
  auto now = dispatch(ping, late);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(without_id(f[0].raw), without_id(now[0].raw));
  EXPECT_EQ(static_cast<uint16_t>(f[0].ip_id() + 1), now[0].ip_id()) << "an identification per frame sent";
}

TEST_F(DeferredReplies, UnansweredAddressesAreDroppedOrGoThroughTheGateway) {
  kt::SimRoot root;
  auto guard = root.use();
  root.write("/proc/net/route",
             "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
             "eth0\t00000000\t0132A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  const uint32_t near = 0xC0A83214, gw = 0xC0A83201;
  const MacAddr gw_mac{0x02, 0, 0, 0, 0, 0x01};
  EXPECT_TRUE(dispatch({.code = ACP_PING, .dest = link.mac}, near).empty());
  EXPECT_TRUE(dispatch({.code = ACP_PING | ACP_UNICAST_BIT}, near).empty());
  EXPECT_EQ(PendingReplyCount(), 2u);
  // Four probes, 200 ms apart, then the subnet rule: the plain request's reply
  // is dropped, the unicast one's goes to the gateway once it resolves.
  for (int64_t step = 1; step <= kArpAttempts - 1; ++step) EXPECT_TRUE(after(step * kProbeIntervalMs).empty());
  EXPECT_TRUE(after(kArpAttempts * kProbeIntervalMs).empty());
  EXPECT_EQ(PendingReplyCount(), 1u) << "the unicast request's reply waits for the gateway";
  link.arp[gw] = gw_mac;
  auto f = after((kArpAttempts + 1) * kProbeIntervalMs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].eth_dst(), gw_mac);
  EXPECT_EQ(f[0].ip_dst(), near);
  // A gateway that never answers ends the reply too.
  link.arp.erase(gw);
  EXPECT_TRUE(dispatch({.code = ACP_PING | ACP_UNICAST_BIT}, near).empty());
  for (int64_t step = 1; step <= 2 * kArpAttempts + 1; ++step) EXPECT_TRUE(after(step * kProbeIntervalMs).empty());
  EXPECT_EQ(PendingReplyCount(), 0u);
}

TEST_F(DeferredReplies, TheQueueIsBounded) {
  for (uint32_t i = 0; i < kMaxPendingReplies + 10; ++i)
    EXPECT_TRUE(dispatch({.code = ACP_PING, .dest = link.mac}, 0xC0A83240 + (i % 100)).empty());
  EXPECT_EQ(PendingReplyCount(), kMaxPendingReplies);
  const int due = ServicePendingReplies(MonotonicMs());
  EXPECT_GT(due, 0);
  EXPECT_LE(due, kProbeIntervalMs) << "the next look is due within 200 ms";
  EXPECT_EQ(dispatch({.code = ACP_PING, .dest = link.mac}).size(), 1u) << "a resolved requester still gets its reply";
}

TEST_F(DispatchTest, FormatRepeatsGoToTheFormatRequesterUntilTheNextRequest) {
  // The repeat machinery, with the format reply as the handler of a format request sets it up.
  ASSERT_GT(receive(build({.code = ACP_FORMAT | ACP_UNICAST_BIT, .dest = link.mac}), 0xC0A83233), 0);
  service().retry_send_acp_format_reply = 1;
  service().repeating = &SendFormatReply;
  acp_context().keep_requester = true;
  link.arp[0xC0A83233] = kOtherMac;
  // A rejected datagram in between does not move the requester.
  EXPECT_LT(receive(build({.dest = kPcMac})), 0);
  link.frames.clear();
  RepeatFormatReply();
  alarm(0);
  ASSERT_EQ(link.frames.size(), 1u);
  Frame f{link.frames[0]};
  EXPECT_EQ(f.acp().command, 0xCC00);
  EXPECT_EQ(f.ip_dst(), 0xC0A83233u);
  EXPECT_EQ(f.acp().result, 0u);

  dispatch({.code = ACP_PING});  // any request ends the repeating
  EXPECT_EQ(service().retry_send_acp_format_reply, 0);
  link.frames.clear();
  RepeatFormatReply();
  alarm(0);
  EXPECT_TRUE(link.frames.empty());
}

TEST(DefaultGateway, FirstUpGatewayRouteOrNone) {
  kt::SimRoot root;
  auto guard = root.use();
  EXPECT_EQ(GetDefaultGWAddr(), kBroadcastIp) << "no file";
  root.write("/proc/net/route", "Iface\tDestination\tGateway\tFlags\n"
                                "eth1\t00000000\t0101A8C0\t0002\t0\t0\t0\t0\t0\t0\t0\n"  // not up
                                "eth0\t00000000\tFE00000A\t0003\t0\t0\t0\t0\t0\t0\t0\n");
  EXPECT_EQ(GetDefaultGWAddr(), 0x0A0000FEu);
  root.write("/proc/net/route", "Iface\tDestination\tGateway\tFlags\n");
  EXPECT_EQ(GetDefaultGWAddr(), kBroadcastIp);
}

// ---- Senders --------------------------------------------------------------------

TEST(Senders, PayloadLengthRules) {
  Bytes p(80, 0);
  std::memcpy(&p[8], "hello", 5);
  std::memcpy(&p[72], "val", 3);
  kestrun::store_le16(&p[4], 20);
  kestrun::store_le32(&p[0], 4);
  EXPECT_EQ(SenderLength(LengthRule::kTextAt, 11, 8, 0, Bytes(p.begin(), p.begin() + 16)), 16) << "text cut by the end";
  EXPECT_EQ(SenderLength(LengthRule::kTextAt, 75, 72, 0, p), 78);
  EXPECT_EQ(SenderLength(LengthRule::kTextAt, 75, 72, 0, Bytes(p.begin(), p.begin() + 76)), -1)
      << "more than the payload holds";
  EXPECT_EQ(SenderLength(LengthRule::kU16At, 0, 4, 0, p), 20);
  EXPECT_EQ(SenderLength(LengthRule::kU16At, 0, 4, ACP_RESULT_REFUSED, p), 0);
  EXPECT_EQ(SenderLength(LengthRule::kU16At, 0, 4, 0, Bytes(5)), -1);
  EXPECT_EQ(SenderLength(LengthRule::kU32At, 12, 0, 0, p), 16);
  EXPECT_EQ(SenderLength(LengthRule::kFixed, 372, 0, 0, p), -1);
  EXPECT_EQ(SenderLength(LengthRule::kFixed, 0, 0, 0, {}), 0);
}

TEST_F(DispatchTest, DiscoverReplyCarriesTheUnicastBitAndItsPayload) {
  ASSERT_GT(receive(build({.code = ACP_DISCOVER | ACP_UNICAST_BIT})), 0);
  ACPHReply r;
  r.ip = link.ip;
  Bytes p(ACPHReply::kSize);
  EncodeACPHReply(r, p.data());
  link.frames.clear();
  ASSERT_EQ(SendDiscoverReply(0, p), 0);
  ASSERT_EQ(link.frames.size(), 1u);
  Frame f{link.frames[0]};
  EXPECT_EQ(f.acp().command, ACP_DISCOVER_UNICAST_REPLY);
  EXPECT_EQ(f.acp().option_size, 372);
  EXPECT_EQ(f.ip_dst(), kPcIp);
  EXPECT_EQ(Bytes(f.raw.begin() + 74, f.raw.begin() + 78), (Bytes{0x02, 0x32, 0xA8, 0xC0}));
  EXPECT_EQ(SendDiscoverReply(0, Bytes(10)), -1) << "a short record is not sent";
}

// ---- Secrets in dumps and the packet log -----------------------------------------

TEST(Secrets, PasswordFieldsAndKeysAreBlanked) {
  const Bytes secret(40, 0x5A);
  struct Case {
    uint16_t code;
    size_t from, to;  // blanked payload range
  } cases[] = {
      {ACP_SPECIAL, 8, 40},       {ACP_FIRMUP2 | ACP_UNICAST_BIT, 8, 40}, {ACP_FORMAT, 8, 40},
      {ACP_ERASE_USER, 8, 40},    {ACP_CHANGE_IP, 2, 10},                 {ACP_DISCOVER_UNICAST_REPLY, 12, 16},
      {ACP_PING, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes b = build({.code = c.code, .payload = secret});
    BlankSecrets(b.data(), b.size());
    for (size_t i = 0; i < secret.size(); ++i)
      EXPECT_EQ(b[32 + i], (i >= c.from && i < c.to) ? 0 : 0x5A) << std::hex << c.code << " byte " << std::dec << i;
  }
  // A field cut by the end of the datagram is blanked as far as it goes; a lying
  // option_size does not shield it.
  Bytes cut = build({.code = ACP_SPECIAL, .payload = Bytes(12, 0x5A), .option_size = 0});
  BlankSecrets(cut.data(), cut.size());
  EXPECT_EQ(Bytes(cut.begin() + 40, cut.end()), Bytes(4, 0));
}

TEST(Secrets, DumpFormatAndDebugDumpHideTheKey) {
  const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB};
  const std::string text = DumpText(nullptr, "L", ten.data(), ten.size());
  EXPECT_NE(text.find(": --<L>-- len=10\n000: 00 01 02 03 04 05 06 07 \n008: 08 AB \n"), std::string::npos) << text;

  ACPHReply r;
  r.key = 0xC3D2E1F0;
  r.hostname = "KS-HOMARRA";
  Bytes p(ACPHReply::kSize);
  EncodeACPHReply(r, p.data());
  Bytes b = build({.code = ACP_DISCOVER_REPLY, .payload = p});
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  kestrun::debug_set(1, out);
  DumpAcphPacket(b.data(), b.size());
  kestrun::debug_set(0, nullptr);
  std::fclose(out);
  const std::string dump(buf, size);
  std::free(buf);
  EXPECT_NE(dump.find("ACP_DISCOVER_REPLY=0xC020"), std::string::npos);
  EXPECT_NE(dump.find("hostname=KS-HOMARRA"), std::string::npos);
  EXPECT_NE(dump.find("key=(hidden)"), std::string::npos);
  EXPECT_EQ(dump.find("F0 E1 D2 C3"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("c3d2e1f0"), std::string::npos);
}

TEST(Secrets, PacketLogIsPrivateBlankedAndNeverFollowsASymlink) {
  kt::SimRoot root;
  auto guard = root.use();
  Bytes b = build({.code = ACP_SPECIAL, .payload = Bytes(40, 0x5A)});
  LogPacket(b.data(), b.size(), kPcIp);
  struct stat st {};
  ASSERT_EQ(stat(root.path(kPacketLogPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = root.read(kPacketLogPath);
  EXPECT_EQ(log.rfind("-- ip=192.168.50.10 len=72 [", 0), 0u) << log;
  EXPECT_NE(log.find("--<PacketLogger>-- len=72\n"), std::string::npos);
  // Payload bytes 0-7 show; the 32-byte field behind them is blanked.
  EXPECT_NE(log.find("020: 5A 5A 5A 5A 5A 5A 5A 5A \n028: 00 00"), std::string::npos) << log;
  size_t shown = 0;
  for (size_t at = log.find("5A"); at != std::string::npos; at = log.find("5A", at + 1)) ++shown;
  EXPECT_EQ(shown, 8u) << log;

  root.remove(kPacketLogPath);
  root.write("/tmp/target", "untouched");
  ASSERT_EQ(symlink(root.path("/tmp/target").c_str(), root.path(kPacketLogPath).c_str()), 0);
  LogPacket(b.data(), b.size(), kPcIp);
  EXPECT_EQ(root.read("/tmp/target"), "untouched");
}

}  // namespace
