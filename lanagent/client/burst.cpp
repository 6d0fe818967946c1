#include "client/burst.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "protocol/acp.h"
#include "protocol/transport.h"

namespace lanagent::client {

namespace {

// Datagrams taken per system call; each slot holds the largest datagram read.
constexpr unsigned kBatch = 16;
// What one drain keeps at most; the rest waits in the kernel's queue, so that a
// flood of large datagrams cannot make the client grow without bound.
constexpr size_t kMaxKeptBytes = 2u << 20;

struct Batch {
  std::array<std::array<uint8_t, ACP_MAX_DATAGRAM>, kBatch> data;
  std::array<sockaddr_in, kBatch> from;
  std::array<iovec, kBatch> iov;
  std::array<std::array<char, CMSG_SPACE(sizeof(uint32_t))>, kBatch> control;
  std::array<mmsghdr, kBatch> msgs;
};

// The batch's slots are only needed while a drain runs; they stay outside the
// stack (over 100 KiB) and are kept for the next drain.
Batch& batch() {
  static Batch b;
  return b;
}

}  // namespace

BurstReader::BurstReader(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  // Beyond net.core.rmem_max only with CAP_NET_ADMIN; the plain request then
  // gets what the limit allows.
  int size = kBurstReceiveBuffer;
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
}

void BurstReader::drain() {
  if (fd_ < 0) return;
  if (next_ == kept_.size()) clear();
  Batch& b = batch();
  for (;;) {
    for (unsigned i = 0; i < kBatch; ++i) {
      b.iov[i] = {b.data[i].data(), b.data[i].size()};
      msghdr& h = b.msgs[i].msg_hdr;
      h = {};
      h.msg_name = &b.from[i];
      h.msg_namelen = sizeof b.from[i];
      h.msg_iov = &b.iov[i];
      h.msg_iovlen = 1;
      h.msg_control = b.control[i].data();
      h.msg_controllen = b.control[i].size();
      b.msgs[i].msg_len = 0;
    }
    const int n = recvmmsg(fd_, b.msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      msghdr& h = b.msgs[static_cast<size_t>(i)].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        uint32_t dropped = 0;
        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
        seen_drops_ = std::max(seen_drops_, dropped);
      }
      const uint32_t len = b.msgs[static_cast<size_t>(i)].msg_len;
      if (len == 0) continue;
      const sockaddr_in& from = b.from[static_cast<size_t>(i)];
      kept_.push_back({static_cast<uint32_t>(bytes_.size()), len, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
      const uint8_t* data = b.data[static_cast<size_t>(i)].data();
      bytes_.insert(bytes_.end(), data, data + len);
    }
    if (static_cast<unsigned>(n) < kBatch || bytes_.size() >= kMaxKeptBytes) return;
  }
}

bool BurstReader::next() {
  AcpContext& c = acp_context();
  while (next_ < kept_.size()) {
    const Kept& k = kept_[next_++];
    std::memcpy(c.buffer.data(), bytes_.data() + k.offset, k.length);
    if (TakeDatagram(k.length, k.from_ip, k.from_port) > 0) return true;
  }
  clear();
  return false;
}

void BurstReader::clear() {
  bytes_.clear();
  kept_.clear();
  next_ = 0;
}

uint32_t BurstReader::drops() const {
  // The count a datagram carries is the one at its arrival; drops after the
  // last one read are in the socket's own figures.
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof info;
  uint32_t dropped = seen_drops_;
  if (fd_ >= 0 && getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &len) == 0 && len > SK_MEMINFO_DROPS * sizeof(uint32_t))
    dropped = std::max(dropped, info[SK_MEMINFO_DROPS]);
  return dropped;
}

int BurstReader::queue_bytes() const {
  int size = 0;
  socklen_t len = sizeof size;
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return 0;
  return size;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace lanagent::client
