// Pieces of a daemon's detaching.
#pragma once

namespace kestrun {

// Points standard input, output and error at /dev/null (the system's own).
void reopen_std_on_devnull();

}  // namespace kestrun
