// The last words of a daemon that a fault (SIGILL, SIGSEGV) is ending.
//
// A fault cannot be handed to the main loop like other signals: the faulting
// instruction would run again as soon as the handler returned. So the handler
// logs "Illigal exit.: sig=%d\n" at emergency level, lets the program say its own
// last words (remove its pid file, say), and ends the process with the status
// those return. It runs on its own stack and only once: a second fault kills.
#pragma once

namespace kestrun {

using LastWords = int (*)(int sig);

void on_illegal_exit(LastWords last_words);

}  // namespace kestrun
