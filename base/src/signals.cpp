#include "kestrun/base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrun {
namespace {

volatile sig_atomic_t g_write_fd = -1;

extern "C" void record_signal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  if (g_write_fd >= 0) {
    ssize_t ignored = write(g_write_fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

SignalPipe::~SignalPipe() { release(); }

bool SignalPipe::open(std::initializer_list<int> signals) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = record_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : signals) {
    sigaction(sig, &sa, nullptr);
    signals_.push_back(sig);
  }
  return true;
}

std::vector<int> SignalPipe::take() {
  std::vector<int> got;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = read(read_fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) got.push_back(buf[i]);
  }
  return got;
}

void SignalPipe::release() {
  for (int sig : signals_) signal(sig, SIG_DFL);
  signals_.clear();
  if (read_fd_ >= 0) {
    close(read_fd_);
    read_fd_ = -1;
  }
  if (g_write_fd >= 0) {
    close(g_write_fd);
    g_write_fd = -1;
  }
}

}  // namespace kestrun
