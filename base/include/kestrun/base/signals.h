// Signals for an event loop: the handler only records the signal number in a
// self-pipe; the loop polls fd() and acts on what take() returns.
#pragma once

#include <initializer_list>
#include <vector>

namespace kestrun {

class SignalPipe {
 public:
  SignalPipe() = default;
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  ~SignalPipe();

  // Creates the pipe and installs the recording handler for each signal. One
  // SignalPipe per process. Returns false when the pipe cannot be made.
  bool open(std::initializer_list<int> signals);

  // Readable whenever a signal is waiting.
  int fd() const { return read_fd_; }

  // The signals recorded since the last call, in arrival order.
  std::vector<int> take();

  // Back to default dispositions for the recorded signals (for forked children).
  void release();

 private:
  int read_fd_ = -1;
  std::vector<int> signals_;
};

}  // namespace kestrun
