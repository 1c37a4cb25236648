// A waitable timer that fires close to its due time: a high-resolution
// timer where the system has one (Windows 10 1803 and later); elsewhere an
// ordinary timer with the system's timer resolution raised to 1 ms for as
// long as it exists (by default it fires up to 15.6 ms late, which would
// leave the line idle most of the time at 115,200 bps). An auto-reset
// timer: one wait takes its signal.
#pragma once

#include <windows.h>

namespace vup {

struct PreciseTimer {
    HANDLE handle = nullptr;
    bool raisedResolution = false;  // timeBeginPeriod(1) is owed a timeEndPeriod(1)
};

// False when the system has no timer to give (GetLastError() says why).
bool createPreciseTimer(PreciseTimer& timer);
void destroyPreciseTimer(PreciseTimer& timer);

}  // namespace vup
