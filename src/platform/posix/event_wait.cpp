/*
 * Keeps one atomic count that signallers bump and the waiter compares with the count it last
 * returned with.
 */
#include "platform/posix/event_wait.h"

#include <atomic>

namespace vup {

namespace {

std::atomic<std::uint32_t> eventCount{0};
std::uint32_t countAtLastReturn = 0;  // main line only

}  // namespace

void signalSerialEvent() {
    eventCount.fetch_add(1, std::memory_order_release);
    eventCount.notify_all();
}

void waitForSerialEventBlocking() {
    std::uint32_t current = eventCount.load(std::memory_order_acquire);
    if (current == countAtLastReturn) {
        // Several bumps during the wait count as one wake-up, since the load below takes the
        // newest count.
        eventCount.wait(current, std::memory_order_acquire);
        current = eventCount.load(std::memory_order_acquire);
    }
    countAtLastReturn = current;
}

std::uint32_t serialEventCount() { return eventCount.load(std::memory_order_acquire); }

}  // namespace vup
