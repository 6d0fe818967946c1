// wakecast: sends the wake and shutdown signals to an appliance, once over UDP,
// once as a frame on every local interface, or at intervals for a given time
// followed by a shutdown signal.
#pragma once

#include <cstdint>

namespace wakecast {

inline constexpr char kVersion[] = "1.00";

// The wait before the next send of the interval mode: 2*I + previous - t,
// never below zero (a clock step or a slow send must not turn it into years).
int64_t interval_wait(int64_t interval, int64_t previous, int64_t now);

int main(int argc, char** argv);

}  // namespace wakecast
