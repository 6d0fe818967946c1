#include "kestrun/base/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kestrun {
namespace {

const char* clock_file() {
  const char* f = std::getenv("KESTRUN_CLOCK_FILE");
  return (f != nullptr && *f != '\0') ? f : nullptr;
}

bool read_virtual(const char* file, int64_t* out) {
  FILE* fp = std::fopen(file, "re");
  if (fp == nullptr) return false;
  long long v = 0;
  bool ok = std::fscanf(fp, "%lld", &v) == 1;
  std::fclose(fp);
  if (ok) *out = v;
  return ok;
}

void write_virtual(const char* file, int64_t value) {
  std::string tmp = std::string(file) + ".tmp" + std::to_string(getpid());
  FILE* fp = std::fopen(tmp.c_str(), "we");
  if (fp == nullptr) return;
  std::fprintf(fp, "%lld\n", static_cast<long long>(value));
  if (std::fclose(fp) == 0) std::rename(tmp.c_str(), file);
}

}  // namespace

bool clock_is_virtual() { return clock_file() != nullptr; }

bool clock_set_virtual(int64_t seconds) {
  const char* file = clock_file();
  if (file == nullptr) return false;
  write_virtual(file, seconds);
  return true;
}

int64_t clock_now() {
  if (const char* file = clock_file()) {
    int64_t v = 0;
    if (read_virtual(file, &v)) return v;
  }
  return static_cast<int64_t>(std::time(nullptr));
}

void sleep_seconds(unsigned seconds) {
  if (const char* file = clock_file()) {
    write_virtual(file, clock_now() + seconds);
    struct timespec ts {0, 1000000L * static_cast<long>(seconds == 0 ? 1 : seconds)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return;
  }
  struct timespec ts {static_cast<time_t>(seconds), 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace kestrun

namespace kestrun {

namespace {

bool wait_event(int fd, short events, unsigned seconds) {
  const bool virt = clock_is_virtual();
  // Virtual time runs a thousand times faster: a millisecond per second.
  const int timeout_ms = static_cast<int>(virt ? seconds : seconds * 1000U);
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r > 0) return true;
    if (r == 0) break;
    if (errno != EINTR) return false;
    // Interrupted by a signal: let the caller look at its signal pipe.
    return false;
  }
  if (virt) {
    if (const char* file = clock_file()) write_virtual(file, clock_now() + seconds);
  }
  return false;
}

}  // namespace

bool wait_readable(int fd, unsigned seconds) { return wait_event(fd, POLLIN, seconds); }
bool wait_writable(int fd, unsigned seconds) { return wait_event(fd, POLLOUT, seconds); }

}  // namespace kestrun
