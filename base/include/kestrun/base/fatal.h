// The last words of a daemon that a fault (SIGILL, SIGSEGV) is ending.
//
// A fault cannot be handed to the main loop like other signals: the faulting
// instruction would run again as soon as the handler returned. So the handler
// logs "Illigal exit.: sig=%d\n" at emergency level, lets the program say its own
// last words (remove its pid file, say), and ends the process with status
// 128 + the signal number: a crash is not a clean stop. It runs on its own stack
// and only once: a second fault kills.
#pragma once

#include <string>
#include <vector>

namespace kestrun {

using LastWords = void (*)(int sig);

// Installs the handler with the program's own last words (may be null).
void on_illegal_exit(LastWords last_words);

// The usual last words: remove these files (host paths, resolved beforehand).
void on_illegal_exit_removing(const std::vector<std::string>& files);

}  // namespace kestrun
