/*
 * A helper thread sleeps to each tick's deadline, calls tickInterrupt() and then signals the
 * serial event. The main line starts and joins it; the stop flag, looked at after each sleep, is
 * what ends the loop.
 */
#include "platform/posix/tick_thread.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/event_wait.h"
#include "platform/posix/helper_thread.h"
#include "platform/posix/monotonic_time.h"
#include "pc/tick_timers.h"

namespace vup {

namespace {

std::atomic<bool> stopRequested{false};
pthread_t tickThread{};
bool tickThreadRunning = false;  // main line only

void sleepUntil(std::int64_t deadlineNs) {
    const timespec deadline = timespecFromNs(deadlineNs);
    // The deadline is absolute, so a sleep cut short by a signal is repeated with nothing to
    // recompute.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The first tick number whose deadline lies after `elapsedNs`.
std::int64_t nextTickAfter(std::int64_t elapsedNs) {
    std::int64_t tick = static_cast<std::int64_t>(static_cast<__int128>(elapsedNs) * tickDenominator /
                                                  (static_cast<__int128>(tickNumerator) * nanosecondsPerSecond));
    while (tickDeadlineNs(tick) <= elapsedNs) ++tick;
    return tick;
}

void* runTicks(void*) {
    const std::int64_t start = monotonicNowNs();
    std::int64_t tick = 1;
    for (;;) {
        sleepUntil(start + tickDeadlineNs(tick));
        if (stopRequested.load(std::memory_order_acquire)) break;
        tickInterrupt();
        signalSerialEvent();
        // If tick 2 is handled so late that tick 5 has fallen, 6 comes next and 3 to 5 are
        // dropped; tick + 1 keeps the number rising.
        tick = std::max(tick + 1, nextTickAfter(monotonicNowNs() - start));
    }
    return nullptr;
}

}  // namespace

bool startTickThread(std::string& message) {
    // Cleared before the thread exists, or a start after a stop would end at its first tick.
    stopRequested.store(false, std::memory_order_release);
    const int error = startHelperThread(tickThread, runTicks);
    if (error != 0) {
        message = std::string("vup: cannot start the timer tick: ") + std::strerror(error);
        return false;
    }
    tickThreadRunning = true;
    return true;
}

void stopTickThreadAndJoin() {
    if (!tickThreadRunning) return;
    stopRequested.store(true, std::memory_order_release);
    pthread_join(tickThread, nullptr);
    tickThreadRunning = false;
}

}  // namespace vup
