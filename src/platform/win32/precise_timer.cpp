/*
 * Asks first for a high-resolution waitable timer and falls back to an ordinary one, noting in the
 * struct whether the resolution was raised so that destruction undoes exactly that.
 */
#include "platform/win32/precise_timer.h"

#include <timeapi.h>

namespace vup {

namespace {

// Not in every SDK's headers.
constexpr DWORD highResolutionTimerFlag = 0x00000002;

}  // namespace

bool createPreciseTimer(PreciseTimer& timer) {
    timer = PreciseTimer{};
    timer.handle = ::CreateWaitableTimerExW(nullptr, nullptr, highResolutionTimerFlag, TIMER_ALL_ACCESS);
    if (timer.handle != nullptr) return true;
    timer.handle = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (timer.handle == nullptr) return false;
    timer.raisedResolution = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    return true;
}

void destroyPreciseTimer(PreciseTimer& timer) {
    if (timer.raisedResolution) ::timeEndPeriod(1);
    if (timer.handle != nullptr) ::CloseHandle(timer.handle);
    // Back to the empty state, so a second call does nothing.
    timer = PreciseTimer{};
}

}  // namespace vup
