// A run the machine held up (a busy machine, a stopped process) can fail
// for that reason alone: the modem's answers came while nobody read the
// line, at a rate it had not yet been set back to, or after the modem's
// own waits. Such a failure is the program's, not the modem's, and is said
// to be so on standard error.
#pragma once

#include <cstdint>

namespace vup {

// The driver core's count of long hold-ups so far, to compare with later.
std::uint32_t holdUpMark();
// True when the main line has been held up since `mark` for long enough to
// have missed an answer of the modem's (longHoldUpNs): then one line on
// standard error says how long, and that it was `during` (e.g. "the handshake").
bool blameHoldUpSince(std::uint32_t mark, const char* during);

}  // namespace vup
