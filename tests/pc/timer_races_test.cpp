// The countdown timers against a real thread that ticks as fast as it can: a
// tick never undoes a store that lands between its load and its write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_constants.h"
#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "platform/posix/posix_serial.h"
#include "support/posix_backend_fixture.h"

namespace vup {
namespace {

using namespace std::chrono_literals;

TEST(TimerRaces, ATickNeverUndoesAStoreThatLandsBetweenItsLoadAndItsWrite) {
    // A thread ticking as fast as it can against the main line storing
    // counts far apart: a tick that read the old count must not write it
    // back lowered over the new one.
    resetTimers();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> ticksDone{0};
    std::thread ticker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            tickInterrupt();
            ticksDone.fetch_add(1, std::memory_order_acq_rel);
        }
    });
    int undone = 0;
    // Until the ticker has been at it for a good while, whenever it started.
    for (int round = 0; undone == 0 && round < 50000000 && (round < 3000000 || ticksDone.load() < 3000000); ++round) {
        const std::uint16_t stored = round % 2 == 0 ? 1000 : 30000;
        const std::uint64_t before = ticksDone.load(std::memory_order_acquire);
        timeoutTimer.store(stored);
        const std::uint16_t seen = timeoutTimer.load();
        const std::uint64_t after = ticksDone.load(std::memory_order_acquire);
        // At most the ticks that ended meanwhile, and one under way.
        if (seen > stored || static_cast<std::uint64_t>(stored - seen) > after - before + 1) ++undone;
    }
    stop = true;
    ticker.join();
    resetTimers();
    EXPECT_EQ(undone, 0);
}

}  // namespace
}  // namespace vup
