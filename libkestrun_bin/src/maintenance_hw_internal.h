// The serial port's modem-line requests, behind a seam: a test stands a double
// wired like a loop-back plug in for the port.
#pragma once

namespace kestrun::lib {

struct ModemLineOps {
  int (*set)(int fd, int bits);   // 0, or -1 with errno
  int (*get)(int fd, int* bits);  // 0, or -1 with errno
};
// Null restores the port's own requests.
void set_modem_line_ops(const ModemLineOps* ops);

}  // namespace kestrun::lib
