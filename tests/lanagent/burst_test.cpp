// The client's burst reader on loopback: the queue it asks for, and the count
// of what the kernel dropped when the queue was too small all the same.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/burst.h"

namespace {

using lanagent::client::BurstReader;
using lanagent::client::kBurstReceiveBuffer;

struct Udp {
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Udp() { close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

void send_burst(uint16_t port, int count) {
  Udp tx;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const uint8_t reply[404] = {};
  for (int i = 0; i < count; ++i) sendto(tx.fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

TEST(BurstReader, QueueSizedForABurstAndNothingLostWithinIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a queue beyond net.core.rmem_max needs root; skipped";
  Udp rx;
  BurstReader reader(rx.fd);
  // The kernel doubles what it was asked for.
  EXPECT_GE(reader.queue_bytes(), 2 * kBurstReceiveBuffer);
  send_burst(rx.port, 1000);
  reader.drain();
  EXPECT_EQ(reader.drops(), 0u);
}

TEST(BurstReader, SaysHowManyTheKernelDropped) {
  Udp rx;
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof info;
  if (getsockopt(rx.fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 || len <= SK_MEMINFO_DROPS * sizeof(uint32_t))
    GTEST_SKIP() << "this system does not give a socket's drop count (a user-mode emulator, say); skipped";
  BurstReader reader(rx.fd);
  const int tiny = 4096;  // the kernel's least: a few datagrams
  ASSERT_EQ(setsockopt(rx.fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
  send_burst(rx.port, 200);
  // Dropped after the last datagram queued: only the socket's own count has it.
  EXPECT_GT(reader.drops(), 0u);
  reader.drain();
  const uint32_t dropped = reader.drops();
  EXPECT_GT(dropped, 150u);
  EXPECT_LT(dropped, 200u);
}

}  // namespace
