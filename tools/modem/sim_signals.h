// SIGINT, SIGTERM and SIGCHLD for the simulator's loops: each writes a mark
// into a pipe that the loop's poll watches, so a signal or a command's end
// wakes it at once.
#pragma once

namespace vup::sim {

// False when the pipe cannot be made.
bool installSignals();
int signalWakeFd();
void drainSignalWake();
// The SIGINT or SIGTERM received, or 0.
int stopSignalReceived();

}  // namespace vup::sim
