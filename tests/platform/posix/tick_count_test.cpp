// Ticks counted from the clock by whoever looks at it: looks that come at
// any moments, early, late or in bursts, must between them deliver every
// tick exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pc/tick_timers.h"
#include "platform/posix/tick_count.h"

namespace vup {
namespace {

constexpr std::int64_t start = 1'000'000'000'000;  // any monotonic moment

class TickCountTest : public testing::Test {
protected:
    void SetUp() override { resetTimers(); }
    void TearDown() override { resetTimers(); }
};

TEST_F(TickCountTest, LooksAtAnyMomentsDeliverEachTickOnce) {
    for (std::uint32_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        TickCount count;
        tickCountStart(count, start);
        timeoutTimer = 60000;
        std::int64_t now = start;
        std::int64_t expected = 0;  // ticks whose deadline has come
        for (int look = 0; look < 400; ++look) {
            // Mostly short gaps, some right on a deadline or a nanosecond
            // either side of it, some several ticks long.
            switch (random() % 4) {
            case 0: now += static_cast<std::int64_t>(random() % 1'000'000); break;
            case 1: now = start + tickDeadlineNs(expected + 1) - static_cast<std::int64_t>(random() % 2); break;
            case 2: now = start + tickDeadlineNs(expected + 1) + static_cast<std::int64_t>(random() % 2); break;
            default: now += static_cast<std::int64_t>(random() % (5 * tickDeadlineNs(1))); break;
            }
            const std::int64_t before = expected;
            while (tickDeadlineNs(expected + 1) <= now - start) ++expected;
            const bool delivered = deliverFallenTicks(count, now);
            ASSERT_EQ(count.delivered, expected);
            ASSERT_EQ(timeoutTimer.load(), 60000 - expected) << "a tick lost or doubled";
            ASSERT_EQ(delivered, expected > before);
            ASSERT_GT(nextTickAtNs(count), now);
        }
    }
}

TEST_F(TickCountTest, ATickFallsAtItsDeadlineAndNotANanosecondBefore) {
    TickCount count;
    tickCountStart(count, start);
    quietTimer = 5;
    const std::int64_t third = start + tickDeadlineNs(3);
    EXPECT_TRUE(deliverFallenTicks(count, third - 1));
    EXPECT_EQ(quietTimer.load(), 3);
    EXPECT_EQ(nextTickAtNs(count), third);
    EXPECT_FALSE(deliverFallenTicks(count, third - 1)) << "looked again, nothing new";
    EXPECT_TRUE(deliverFallenTicks(count, third));
    EXPECT_EQ(quietTimer.load(), 2);
}

TEST_F(TickCountTest, StoreAfterALateLookRunsItsFullCount) {
    TickCount count;
    tickCountStart(count, start);
    pauseTimer = 2;
    // Three ticks fall before anyone looks: they lower what was stored then.
    deliverFallenTicks(count, start + tickDeadlineNs(3));
    EXPECT_EQ(pauseTimer.load(), 0);
    pauseTimer = 2;
    deliverFallenTicks(count, start + tickDeadlineNs(4) - 1);
    EXPECT_EQ(pauseTimer.load(), 2);
    deliverFallenTicks(count, start + tickDeadlineNs(4));
    EXPECT_EQ(pauseTimer.load(), 1);
}

TEST_F(TickCountTest, HoursWithoutALookEmptyEveryTimerAndKeepTheCount) {
    TickCount count;
    tickCountStart(count, start);
    timeoutTimer = 65535;
    pauseTimer = 7;
    const std::int64_t hours = 10LL * 3600 * 1'000'000'000;
    deliverFallenTicks(count, start + hours);
    EXPECT_EQ(timeoutTimer.load(), 0);
    EXPECT_EQ(pauseTimer.load(), 0);
    EXPECT_EQ(count.delivered, ticksFallenBy(count, start + hours));
    EXPECT_GT(count.delivered, 650000);
    EXPECT_LE(start + tickDeadlineNs(count.delivered), start + hours);
    EXPECT_GT(nextTickAtNs(count), start + hours);
}

}  // namespace
}  // namespace vup
