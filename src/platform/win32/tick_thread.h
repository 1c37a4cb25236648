// The tick source on Windows: a thread that calls tickInterrupt() once per
// PC timer tick (65,536 / 1,193,182 s) and wakes the main line's wait.
//
// Tick k falls due at start + k ticks on the performance counter, so the
// ticks never drift, whatever the lateness of each wake; a tick missed
// altogether (the machine stalled) is skipped, not made up in a burst. The
// thread sleeps on a waitable timer (high resolution where the system has
// it) armed for the time left to the next deadline: a relative wait, so a
// change of the wall clock moves nothing.
#pragma once

#include <string>

#include "seam/platform_status.h"


namespace vup {

// Not ok, saying why, when the thread cannot be started.
PlatformStatus startTickThread();
// Blocks until the thread has ended; it wakes at once.
void stopTickThreadAndJoin();

}  // namespace vup
