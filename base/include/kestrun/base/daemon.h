// Pieces of a daemon's detaching.
#pragma once

namespace kestrun {

// Points standard input, output and error at the null device, so that nothing a
// daemon in the background prints reaches the terminal it was started from and
// it holds no descriptor of that terminal; what it must report goes to the
// system log. Pending standard output is flushed first. The device is the
// system root's /dev/null (through the path function); a test tree without a
// null device of its own gets the machine's, which reads and keeps nothing.
// Returns false when neither could be opened (the streams are then left alone).
bool reopen_std_on_devnull();

}  // namespace kestrun
