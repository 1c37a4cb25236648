#include "pc/tick_timers.h"

namespace vup {

std::atomic<std::uint16_t> timeoutTimer{0};
std::atomic<std::uint16_t> pauseTimer{0};
std::atomic<std::uint16_t> quietTimer{0};

namespace {

void lowerByOne(std::atomic<std::uint16_t>& timer) {
    std::uint16_t count = timer.load(std::memory_order_acquire);
    if (count == 0) return;
    // A store by the main line between the load and the exchange wins: the
    // exchange then fails and this tick leaves the new count alone.
    timer.compare_exchange_strong(count, static_cast<std::uint16_t>(count - 1), std::memory_order_acq_rel,
                                  std::memory_order_acquire);
}

}  // namespace

void tickInterrupt() {
    lowerByOne(timeoutTimer);
    lowerByOne(pauseTimer);
    lowerByOne(quietTimer);
}

void resetTimers() {
    timeoutTimer.store(0);
    pauseTimer.store(0);
    quietTimer.store(0);
}

}  // namespace vup
