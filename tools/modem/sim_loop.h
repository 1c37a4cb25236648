// The modem played over a pseudo-terminal in real time: bytes read from
// the slave's writer one byte time apart by the modem's own account of the
// line, bytes sent at most one per byte time, everything at the slave's
// speed of the moment. Sleeps in poll between events.
#pragma once

#include "sim_options.h"

namespace vup::sim {

// Runs until the command ends (with --run), a signal, the time limit or a
// cut line; returns the exit status.
int runSimulator(const SimOptions& options);

}  // namespace vup::sim
