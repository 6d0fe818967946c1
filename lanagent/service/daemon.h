// The daemon personality: command line, start-up, signals and the receive loop.
#pragma once

namespace lanagent {

int server_main(int argc, char** argv);

// The receive loop on the daemon's interface; returns -1 when the sockets cannot
// be made (otherwise it runs until a termination signal ends the process).
int ServerLoop();

// Acts on the signals recorded since the last call. Long work inside a handler
// calls it now and then, so that a stop request during a firmware update is
// answered (and ignored) while the update runs, as the loop would.
void ServicePollSignals();

// In a child the daemon forked: the daemon's signal handling goes back to the
// defaults, so that a signal to the child is the child's alone.
void ServiceChildSignals();

}  // namespace lanagent
