// Time and sleeps through one seam.
//
// On the appliance these are the system clock and real sleeps. When the variable
// KESTRUN_CLOCK_FILE names a file, time is virtual: now() is the number of seconds
// in that file, and sleep_seconds() advances the file instead of waiting (it yields
// for a millisecond per second asked), so a test can drive a 30-minute expiry or a
// 60-second scan in milliseconds, and move the clock itself by rewriting the file.
#pragma once

#include <cstdint>

namespace kestrun {

int64_t clock_now();
void sleep_seconds(unsigned seconds);
bool clock_is_virtual();
// With a virtual clock: sets it to `seconds` and returns true. Without one it
// does nothing and returns false (the system clock is not this seam's to set).
bool clock_set_virtual(int64_t seconds);

// Waits until `fd` is readable or `seconds` have passed (on the same clock as
// sleep_seconds). Returns true when the descriptor became readable.
bool wait_readable(int fd, unsigned seconds);
// The same until `fd` can take more data (a socket's send buffer has room).
bool wait_writable(int fd, unsigned seconds);

}  // namespace kestrun
