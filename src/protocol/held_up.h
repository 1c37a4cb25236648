// A run the machine held up (a busy machine, a stopped process) can fail
// for that reason alone: the modem's answers came while nobody read the
// line, at a rate it had not yet been set back to, or after the modem's
// own waits. Such a failure is the program's, not the modem's: it is told
// as a run event, and control says so on standard error.
#pragma once

#include <cstdint>

#include "protocol/run_events.h"

namespace vup {

// The driver core's count of long hold-ups so far, to compare with later.
std::uint32_t holdUpMark();
// True when the main line has been held up since `mark` for long enough to
// have missed an answer of the modem's (longHoldUpNs): then the hold-up is
// told, with how long it was and the phase it spoilt.
bool blameHoldUpSince(std::uint32_t mark, RunPhase during);

}  // namespace vup
