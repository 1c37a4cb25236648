// The tick source in place of the BIOS timer tick: a thread that calls
// tickInterrupt() at 18.2065 ticks a second. Tick k falls at
// start + tickDeadlineNs(k) on CLOCK_MONOTONIC, slept to with an absolute
// deadline, so lateness never accumulates into drift. A thread held up for
// more than a tick (a stopped or starved process) skips the ticks it
// missed instead of firing them in a burst: a timer then runs long, never
// short.
#pragma once

#include <string>

namespace vup {

// False (with the reason in `message`) when the thread cannot be started.
bool startTickThread(std::string& message);
// Blocks until the thread has ended: at most one tick period.
void stopTickThreadAndJoin();

}  // namespace vup
