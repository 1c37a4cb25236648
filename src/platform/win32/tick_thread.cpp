#include "platform/win32/tick_thread.h"

#include <windows.h>

#include <algorithm>

#include "pc/tick_timers.h"
#include "platform/win32/comm_device.h"
#include "platform/win32/monotonic_time.h"
#include "platform/win32/precise_timer.h"
#include "platform/win32/serial_event.h"
#include "seam/platform_status.h"

namespace vup {

namespace {

HANDLE tickThread = nullptr;
HANDLE stopEvent = nullptr;
PreciseTimer tickTimer;

// The first tick number whose deadline lies after `elapsedNs`.
std::int64_t nextTickAfter(std::int64_t elapsedNs) {
    // Multiplied in 128 bits, since a 64-bit product would overflow within hours. The quotient may
    // be a tick already due: 100 ms gives 1 (due at 54.9 ms), so the loop steps to 2 (109.9 ms).
    std::int64_t tick = static_cast<std::int64_t>(static_cast<__int128>(elapsedNs) * tickDenominator /
                                                  (static_cast<__int128>(tickNumerator) * nanosecondsPerSecond));
    while (tickDeadlineNs(tick) <= elapsedNs) ++tick;
    return tick;
}

DWORD WINAPI runTicks(void*) {
    const std::int64_t start = monotonicNowNs();
    std::int64_t tick = 1;
    // The stop event comes first: when both are signalled the lower index is reported, so stopping
    // wins.
    HANDLE watched[2] = {stopEvent, tickTimer.handle};
    for (;;) {
        const std::int64_t now = monotonicNowNs();
        const std::int64_t deadline = start + tickDeadlineNs(tick);
        if (deadline > now) {
            const LARGE_INTEGER due = relativeDueTime(deadline - now);
            ::SetWaitableTimer(tickTimer.handle, &due, 0, nullptr, nullptr, FALSE);
            const DWORD woken = ::WaitForMultipleObjects(2, watched, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0) break;
            // A timer may fire a little early by the performance counter:
            // the deadline is what counts.
            if (monotonicNowNs() < deadline) continue;
        } else if (::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
            break;
        }
        tickInterrupt();
        signalSerialEvent();
        // If serving tick 3 lasts until 300 ms, ticks 4 and 5 are dropped and 6 (329.6 ms) is
        // next.
        tick = std::max(tick + 1, nextTickAfter(monotonicNowNs() - start));
    }
    return 0;
}

void closeHandles() {
    if (stopEvent != nullptr) ::CloseHandle(stopEvent);
    destroyPreciseTimer(tickTimer);
    stopEvent = nullptr;
}

}  // namespace

PlatformStatus startTickThread() {
    // Manual reset, so a stop stays visible to whichever wait looks next.
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent != nullptr && createPreciseTimer(tickTimer)) {
        tickThread = ::CreateThread(nullptr, 0, runTicks, nullptr, 0, nullptr);
    }
    if (tickThread == nullptr) {
        // The error is read before closeHandles(), whose calls could overwrite it.
        const PlatformStatus failed = systemFailure("vup: cannot start the timer tick: ", ::GetLastError());
        closeHandles();
        return failed;
    }
    ::SetThreadPriority(tickThread, THREAD_PRIORITY_HIGHEST);
    return PlatformStatus{};
}

void stopTickThreadAndJoin() {
    if (tickThread == nullptr) return;
    ::SetEvent(stopEvent);
    ::WaitForSingleObject(tickThread, INFINITE);
    ::CloseHandle(tickThread);
    tickThread = nullptr;
    closeHandles();
}

}  // namespace vup
