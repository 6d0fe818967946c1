// Reading the answers of many appliances at once. A discover broadcast makes
// every appliance on the network answer within a millisecond or so; the kernel
// queues what arrives until the client reads it, and what does not fit is
// dropped without a trace. The reader below gives the client's socket a queue
// sized for such a burst, empties it with few system calls before anything is
// printed, and counts what the kernel dropped all the same, so that a loss is
// said instead of showing as a shorter list.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <vector>

namespace lanagent::client {

// Kernel memory asked for the client's receive queue: the answers of about
// 2,000 appliances arriving together, at up to 4 KiB of kernel memory each
// (the kernel doubles the figure for its own book-keeping). Without
// CAP_NET_ADMIN the kernel holds it to net.core.rmem_max.
inline constexpr int kBurstReceiveBuffer = 4 << 20;

class BurstReader {
 public:
  // Sizes the queue of `fd` (the client's UDP socket) and asks the kernel to
  // report its drop count with each datagram.
  explicit BurstReader(int fd);
  BurstReader(const BurstReader&) = delete;
  BurstReader& operator=(const BurstReader&) = delete;

  int fd() const { return fd_; }

  // Moves everything queued on the socket into memory, without waiting.
  void drain();
  // Hands the next datagram kept by drain() to the receive step (debug lines,
  // packet log, acceptance rules); true when one was accepted: it is then the
  // current request of the receive context. False when none is left.
  bool next();
  // Forgets what drain() kept and next() has not handed on.
  void clear();

  // Datagrams the kernel dropped on this socket because its queue was full.
  uint32_t drops() const;
  // The queue's size as the kernel granted it (bytes).
  int queue_bytes() const;

 private:
  struct Kept {
    uint32_t offset;
    uint32_t length;
    uint32_t from_ip;  // host order
    uint16_t from_port;
  };

  int fd_;
  std::vector<uint8_t> bytes_;  // the datagrams kept, one after another
  std::vector<Kept> kept_;
  size_t next_ = 0;
  uint32_t seen_drops_ = 0;
};

// Milliseconds of a steady clock, for the waits of the client's event loops.
int64_t now_ms();

}  // namespace lanagent::client
