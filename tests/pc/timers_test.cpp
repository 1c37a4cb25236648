// The countdown timers against the virtual tick: stores land at exact
// moments through lineRunAt, so "just before" and "just after" a tick are
// one nanosecond apart.
#include <gtest/gtest.h>

#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

TEST(CountdownTimers, TimerAtZeroStaysAtZero) {
    VirtualFixture fixture;
    ASSERT_TRUE(fixture.install());
    // Ten ticks against a count of 3 leave seven that find pauseTimer already at zero. The other
    // two timers are never stored here, so they meet all ten ticks at zero.
    pauseTimer = 3;
    fixture.runTicks(10);
    EXPECT_EQ(timeoutTimer, 0);
    EXPECT_EQ(pauseTimer, 0);  // ran out after 3, then never wrapped
    EXPECT_EQ(quietTimer, 0);
}

TEST(CountdownTimers, TimerSetToOneReadsZeroAtTheNextTick) {
    const SimTime tick5 = tickDeadlineNs(5);
    const SimTime tick6 = tickDeadlineNs(6);
    struct Case {
        const char* name;
        SimTime storedAt;
        // The first tick strictly after the store, so a count of 1 lasts from one nanosecond up to
        // a full period, depending on where in the period it was stored.
        SimTime zeroAt;
    };
    const Case cases[] = {
        {"just after a tick", tick5 + 1, tick6},
        {"mid-period", (tick5 + tick6) / 2, tick6},
        {"just before a tick", tick6 - 1, tick6},
        {"at a tick, after it", tick6, tickDeadlineNs(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFixture fixture;
        ASSERT_TRUE(fixture.install());
        lineRunAt(c.storedAt, [] { quietTimer = 1; });
        fixture.runUntilTime(c.storedAt);
        // In the last case the store shares its moment with tick 6. Reading 1 here shows that this
        // tick ran first and did not count the new value down.
        ASSERT_EQ(quietTimer, 1);
        fixture.runUntil([] { return quietTimer == 0; });
        EXPECT_EQ(fixture.now(), c.zeroAt);
    }
}

TEST(CountdownTimers, StoreIntoARunningTimerRestartsItFromTheNewCount) {
    struct Case {
        std::uint16_t first;
        std::int64_t ticksBefore;
        std::uint16_t second;
    };
    // In the first case 10 falls to 6 in four ticks, then 180 replaces it and needs its full 180
    // ticks. The second stores with one tick left, and the third shortens a long count.
    const Case cases[] = {{10, 4, 180}, {18, 17, 18}, {180, 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        VirtualFixture fixture;
        ASSERT_TRUE(fixture.install());
        timeoutTimer = c.first;
        fixture.runTicks(c.ticksBefore);
        ASSERT_EQ(timeoutTimer, c.first - c.ticksBefore);
        timeoutTimer = c.second;
        fixture.runTicks(c.second - 1);
        EXPECT_EQ(timeoutTimer, 1);
        fixture.runTicks(1);
        EXPECT_EQ(timeoutTimer, 0);
    }
}

TEST(CountdownTimers, TimeoutAndPauseStoredTogetherFallTogether) {
    const SimTime tick = tickDeadlineNs(5);
    struct Case {
        const char* name;
        SimTime timeoutStoredAt;
        SimTime pauseStoredAt;
        // Both timers lose one per tick, so 252 - 72 = 180 remain when the pause ends. A tick
        // between the stores takes the timeout to 251 before the pause starts, which leaves 179.
        std::uint16_t leftWhenPauseEnds;
    };
    const Case cases[] = {
        {"same moment", tick + 1000, tick + 1000, 180},
        {"same tick period", tick + 1, tickDeadlineNs(6) - 1, 180},
        {"a tick between the stores", tick - 1, tick + 1, 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFixture fixture;
        ASSERT_TRUE(fixture.install());
        lineRunAt(c.timeoutStoredAt, [] { timeoutTimer = 252; });
        lineRunAt(c.pauseStoredAt, [] { pauseTimer = 72; });
        fixture.runUntilTime(c.pauseStoredAt);
        ASSERT_EQ(pauseTimer, 72);
        fixture.runUntil([] { return pauseTimer == 0; });
        EXPECT_EQ(timeoutTimer, c.leftWhenPauseEnds);
    }
}

TEST(CountdownTimers, TimersStandStillWhileTheDriverIsNotInstalled) {
    VirtualFixture fixture;
    // These stores come before install and must survive it: after two ticks 5 reads 3 and 9 reads
    // 7, and removal then freezes those values.
    timeoutTimer = 5;
    quietTimer = 9;
    for (int i = 0; i < 100; ++i) platformWait();
    EXPECT_EQ(timeoutTimer, 5);
    EXPECT_EQ(fixture.now(), 0);

    ASSERT_TRUE(fixture.install());
    fixture.runTicks(2);
    fixture.remove();
    const SimTime removedAt = fixture.now();
    for (int i = 0; i < 100; ++i) platformWait();
    EXPECT_EQ(timeoutTimer, 3);
    EXPECT_EQ(quietTimer, 7);
    EXPECT_EQ(fixture.now(), removedAt);
    EXPECT_EQ(fixture.ticks(), 2);
}

}  // namespace
}  // namespace vup::test
