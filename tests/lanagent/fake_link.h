// A link for in-process tests of the transport: a fixed interface, an ARP table
// the test fills, and the frames that would have been sent, kept for checking.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/transport.h"

namespace lanagent_test {

using lanagent::MacAddr;

class FakeLink final : public lanagent::Link {
 public:
  MacAddr mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  uint32_t ip = 0xC0A83202;    // 192.168.50.2
  uint32_t mask = 0xFFFFFF00;  // /24
  bool up = true;
  std::map<uint32_t, MacAddr> arp;
  std::vector<std::vector<uint8_t>> frames;
  int resolves = 0;

  bool hw_addr(const std::string&, MacAddr* out) override {
    if (up) *out = mac;
    return up;
  }
  bool ipv4(const std::string&, uint32_t* out) override {
    *out = ip;
    return up;
  }
  bool netmask(const std::string&, uint32_t* out) override {
    *out = mask;
    return up;
  }
  int resolve(const std::string&, uint32_t addr, MacAddr* out) override {
    ++resolves;
    auto it = arp.find(addr);
    if (it == arp.end()) return -1;
    *out = it->second;
    return 0;
  }
  int send_reply_frame(const std::string&, const uint8_t* f, size_t n) override {
    frames.emplace_back(f, f + n);
    return 0;
  }
  int send_request_frame(const std::string&, const uint8_t* f, size_t n) override {
    frames.emplace_back(f, f + n);
    return 0;
  }
  int mtu_size = 1500;
  int mtu(const std::string&) override { return mtu_size; }
  // How many frames had gone out at each refresh.
  std::vector<size_t> refreshed_after;
  bool refresh() override {
    refreshed_after.push_back(frames.size());
    return false;
  }
};

// Installs the fake link and an interface name for the life of the guard.
class UseLink {
 public:
  explicit UseLink(FakeLink& l) {
    lanagent::set_link(&l);
    lanagent::acp_context().ifname = "eth0";
  }
  ~UseLink() { lanagent::set_link(nullptr); }
};

}  // namespace lanagent_test
