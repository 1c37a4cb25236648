// The modem's side of a recorded conversation played over a pseudo-terminal
// (replay_plan.h says how each byte is keyed). Every byte the program sends
// is checked against the trace; where the two differ the replay says where
// the conversations part and ends with its own status.
#pragma once

#include "sim_options.h"

namespace vup::sim {

// PC bytes the program may send beyond the trace's last one, or (once the
// modem's last byte is out) stop short of it: the bytes in flight between
// the two ends when the modem's last byte came, which the trace cannot pin.
inline constexpr std::size_t replayTailSlack = 48;

int runReplay(const SimOptions& options);

}  // namespace vup::sim
