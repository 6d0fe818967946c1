// The front-panel controller: a record with a table of operations. The base layer
// (MiconCommon_Constructor) talks to a front-panel microcontroller over a serial
// device; a model layer (Constructor) overrides the operations its board does
// differently. The models served here have no microcontroller: their layer drives
// the board driver's GPIO files instead and leaves the serial device closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace panelctl {

// Debug level bits.
constexpr int kTraceFunction = 0x1;  // each operation prints ">name"
constexpr int kTracePacket = 0x2;    // blocks read and written are dumped to the trace file
constexpr int kTraceFile = 0x4;      // the trace file is on, and commands are traced

constexpr const char* kLockFile = "/var/lock/panelctl";
constexpr const char* kTraceFilePath = "/var/log/panelctllog.txt";
constexpr const char* kDefaultDevice = "/dev/ttyS1";
constexpr size_t kDevicePathSize = 32;
constexpr size_t kTracePathSize = 64;
constexpr size_t kMaxBlock = 35;  // the largest block the microcontroller takes

struct Controller;

// The slots, in the order the layers fill them.
struct ControllerOps {
  void (*destructor)(Controller* c);
  int (*InitDevicePort)(Controller* c);
  int (*argCmd)(Controller* c, int argc, char** argv);
  const char* (*GetLastError)(Controller* c);
  int (*SendActiveMsg)(Controller* c);
  int (*SetDeviceName)(Controller* c, const char* path);
  int (*SetPktlogFile)(Controller* c, const char* path);
  void (*packet_dump)(Controller* c, const uint8_t* data, size_t len, const char* label);
  int (*Initialize)(Controller* c);
  int (*Output)(Controller* c, const uint8_t* data, size_t len);
  int (*Input)(Controller* c, uint8_t* buf, size_t size, int milliseconds);
  int (*AdvisoryLock)(Controller* c, int on);
  void (*set_read_attempts)(Controller* c, int attempts);
  void (*set_write_delay)(Controller* c, int milliseconds);
  void (*log_message)(Controller* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

struct Controller {
  ControllerOps ops{};
  int debug = 0;
  char device[kDevicePathSize] = {};
  char trace_file[kTracePathSize] = {};
  std::string error;  // the message of the last failure
  int device_fd = -1;
  int lock_fd = -1;
  long last_read = 0;
  long last_write = 0;
  int read_attempts = 2;
  int write_delay_ms = 50;
  // The device path is the system's own (default or configuration file) and is
  // opened under the sandbox root; one the user named on the command line is not.
  bool device_is_fixed = true;
  // Where commands print their answers (standard output; tests capture it).
  FILE* out = stdout;
  // USB power rails of the board, counted once per run.
  int usb_rails = 0;
};

// Base layer: fills every slot and resets the state.
void MiconCommon_Constructor(Controller* c);
// Model layer of the boards without a microcontroller (runs after the base one).
void Constructor(Controller* c);

// Sets the error text (what GetLastError returns).
void set_error(Controller* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The function trace: ">name\n" on standard output when bit 0x1 is on.
void trace_function(Controller* c, const char* name);

// The packet dump of a block, as it goes to the trace file.
std::string packet_dump_text(const uint8_t* data, size_t len, const char* label);

}  // namespace panelctl
