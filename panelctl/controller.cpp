#include "controller.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "kestrun/base/paths.h"

namespace panelctl {
namespace {

constexpr int kOpenAttempts = 6;
constexpr long kReopenPauseMs = 100;

void pause_ms(long ms) {
  struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The trace file, or standard output when none is set or it cannot be written.
FILE* open_trace(Controller* c) {
  if (c->trace_file[0] == '\0') return stdout;
  int fd = open(kestrun::sys_path(c->trace_file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                0644);
  if (fd < 0) return stdout;
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) {
    close(fd);
    return stdout;
  }
  return f;
}

void close_trace(FILE* f) {
  if (f == stdout) std::fflush(f);
  else std::fclose(f);
}

void copy_path(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

void base_destructor(Controller* c) {
  trace_function(c, "Destructor");
  if (c->device_fd >= 0) close(c->device_fd);
  if (c->lock_fd >= 0) close(c->lock_fd);
  c->device_fd = -1;
  c->lock_fd = -1;
  unlink(kestrun::sys_path(kLockFile).c_str());
}

int base_init_device_port(Controller* c) {
  trace_function(c, "InitDevicePort");
  return -1;
}

int base_arg_cmd(Controller*, int, char**) { return 0; }

const char* base_get_last_error(Controller* c) { return c->error.c_str(); }

int base_send_active_msg(Controller* c) {
  trace_function(c, "SendActiveMsg");
  return -1;
}

int base_set_device_name(Controller* c, const char* path) {
  trace_function(c, "SetDeviceName");
  copy_path(c->device, sizeof c->device, path);
  return 0;
}

int base_set_pktlog_file(Controller* c, const char* path) {
  trace_function(c, "SetPktlogFile");
  copy_path(c->trace_file, sizeof c->trace_file, path);
  return 0;
}

void base_packet_dump(Controller* c, const uint8_t* data, size_t len, const char* label) {
  FILE* f = open_trace(c);
  std::fputs(packet_dump_text(data, len, label).c_str(), f);
  close_trace(f);
}

int base_initialize(Controller* c) {
  trace_function(c, "Initialize");
  if (c->device[0] == '\0') {
    set_error(c, "%s: invalid device name.", "Initialize");
    return -1;
  }
  const std::string device = c->device_is_fixed ? kestrun::sys_path(c->device) : std::string(c->device);
  for (int attempt = 1;; ++attempt) {
    c->device_fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (c->device_fd >= 0) break;
    int err = errno;
    std::perror("micon device open fail.");
    set_error(c, "%s: device[%s] open fail.(errno=%d)", "Initialize", c->device, err);
    if (attempt == kOpenAttempts) {
      std::fputs("panelctl giveup\n", stderr);
      return -1;
    }
    pause_ms(kReopenPauseMs);
  }
  c->lock_fd = open(kestrun::sys_path(kLockFile).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (c->lock_fd < 0) {
    set_error(c, "%s: file[%s] open fail.", "Initialize", kLockFile);
    close(c->device_fd);
    c->device_fd = -1;
    return -1;
  }
  return 0;
}

int base_output(Controller* c, const uint8_t* data, size_t len) {
  trace_function(c, "Output");
  if (c->device_fd < 0) {
    set_error(c, "%s: not initialize.", "Output");
    return -1;
  }
  if (len > kMaxBlock) {
    set_error(c, "%s: write datalen(%d) is too big.", "Output", static_cast<int>(len));
    return -1;
  }
  if (c->debug & kTracePacket) c->ops.packet_dump(c, data, len, "Output");
  ssize_t n;
  do {
    n = write(c->device_fd, data, len);
  } while (n < 0 && errno == EINTR);
  c->last_write = static_cast<long>(n);
  if (c->debug & kTraceFunction) std::printf(">%s write result:%d\n", "Output", static_cast<int>(n));
  if (n >= 1) pause_ms(c->write_delay_ms);
  return static_cast<int>(n);
}

int base_input(Controller* c, uint8_t* buf, size_t size, int milliseconds) {
  trace_function(c, "Input");
  if (c->device_fd < 0) {
    set_error(c, "%s: not initialize.", "Input");
    return -1;
  }
  pollfd p{c->device_fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, milliseconds);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    set_error(c, "%s: read timeout.", "Input");
    c->last_read = 0;
    return 0;
  }
  ssize_t n;
  do {
    n = read(c->device_fd, buf, size);
  } while (n < 0 && errno == EINTR);
  c->last_read = static_cast<long>(n);
  if (n <= 0) {
    set_error(c, "%s: readlen=%d.", "Input", static_cast<int>(n));
    return static_cast<int>(n);
  }
  if (c->debug & kTracePacket) c->ops.packet_dump(c, buf, static_cast<size_t>(n), "Input");
  if (c->debug & kTraceFunction) std::printf(">%s:len=%d\n", "Input", static_cast<int>(n));
  return static_cast<int>(n);
}

int base_advisory_lock(Controller* c, int on) { return flock(c->lock_fd, on != 0 ? LOCK_EX : LOCK_UN); }

void base_set_read_attempts(Controller* c, int attempts) { c->read_attempts = attempts; }
void base_set_write_delay(Controller* c, int milliseconds) { c->write_delay_ms = milliseconds; }

void base_log_message(Controller* c, const char* fmt, ...) {
  FILE* f = open_trace(c);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  close_trace(f);
}

}  // namespace

void set_error(Controller* c, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  c->error = buf;
}

void trace_function(Controller* c, const char* name) {
  if (c->debug & kTraceFunction) {
    std::printf(">%s\n", name);
    std::fflush(stdout);
  }
}

std::string packet_dump_text(const uint8_t* data, size_t len, const char* label) {
  std::string s;
  char buf[64];
  std::snprintf(buf, sizeof buf, "------- (%s) len=%d -------\n", label, static_cast<int>(len));
  s += buf;
  for (size_t i = 0; i < len; ++i) {
    if (i % 8 == 0) {
      std::snprintf(buf, sizeof buf, "%03x: ", static_cast<unsigned>(i));
      s += buf;
    }
    const unsigned char b = data[i];
    std::snprintf(buf, sizeof buf, "%02x(%c) ", b, (b >= 0x20 && b < 0x7f) ? b : ' ');
    s += buf;
    if (i % 8 == 7) s += '\n';
  }
  s += '\n';
  return s;
}

void MiconCommon_Constructor(Controller* c) {
  FILE* out = c->out != nullptr ? c->out : stdout;
  *c = Controller{};
  c->out = out;
  c->ops = ControllerOps{
      base_destructor,  base_init_device_port, base_arg_cmd,   base_get_last_error,
      base_send_active_msg, base_set_device_name, base_set_pktlog_file, base_packet_dump,
      base_initialize,  base_output,           base_input,     base_advisory_lock,
      base_set_read_attempts, base_set_write_delay, base_log_message,
  };
  c->device_fd = -1;
  c->lock_fd = -1;
  c->read_attempts = 2;
  c->write_delay_ms = 50;
}

}  // namespace panelctl
