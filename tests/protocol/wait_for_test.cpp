// The polling loops' one wait in virtual time: it looks in the order the
// call lists, so that what one poll finds together is told as the caller
// chose, and while nothing is there it sleeps in the backend's wait.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/wait_for.h"
#include "seam/serial_backend.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

constexpr std::uint8_t arriving = 0x41;

TEST(WaitFor, WhatOnePollFindsTogetherIsTheFirstLookInTheList) {
    // At tick 2 the timer runs out, the byte arrives and, where the case
    // says, the device goes: all in the one wait before the poll.
    struct Case {
        const char* name;
        bool deviceGoes;
        Found (*wait)();
        Look found;
        bool byteLeftInRing;
    };
    const Case cases[] = {
        {"byte, then timer", false, [] { return waitFor({lookByte, lookTimeUp(timeoutTimer)}); }, lookByte, false},
        {"timer, then byte", false, [] { return waitFor({lookTimeUp(timeoutTimer), lookByte}); },
         lookTimeUp(timeoutTimer), true},
        {"lost line, then byte", true, [] { return waitFor({lookLineLost, lookByte, lookTimeUp(timeoutTimer)}); },
         lookLineLost, true},
        {"byte, then lost line", true, [] { return waitFor({lookByte, lookLineLost, lookTimeUp(timeoutTimer)}); },
         lookByte, false},
        {"timer, then lost line", true, [] { return waitFor({lookTimeUp(timeoutTimer), lookLineLost}); },
         lookTimeUp(timeoutTimer), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFixture fixture;
        ASSERT_TRUE(fixture.install());
        timeoutTimer.store(2);
        const bool deviceGoes = c.deviceGoes;
        lineRunAt(tickDeadlineNs(2), [deviceGoes] {
            uartReceivedByte(arriving);
            if (deviceGoes) lineLoseDevice();
        });
        const Found found = c.wait();
        EXPECT_EQ(fixture.now(), tickDeadlineNs(2));
        EXPECT_EQ(found.look, c.found);
        if (c.found == lookByte) {
            EXPECT_EQ(found.byte, arriving);
        }
        std::uint8_t left = 0;
        EXPECT_EQ(serialGetByte(left), c.byteLeftInRing);
    }
}

TEST(WaitFor, TheKickCountsWhereItStandsInTheList) {
    // One byte queued and the transmitter idle: kicked before the level is
    // looked at, the byte is with the backend and the ring is empty.
    struct Case {
        const char* name;
        Found (*wait)();
        Look found;
    };
    const Case cases[] = {
        {"kick, then level", [] { return waitFor({kickTransmitter, lookTxAtMost(0), lookTimeUp(timeoutTimer)}); },
         lookTxAtMost(0)},
        {"level, then kick", [] { return waitFor({lookTxAtMost(0), kickTransmitter, lookTimeUp(timeoutTimer)}); },
         lookTimeUp(timeoutTimer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFixture fixture;
        ASSERT_TRUE(fixture.install());
        serialQueueByte(arriving);
        timeoutTimer.store(0);
        EXPECT_EQ(c.wait().look, c.found);
        EXPECT_EQ(fixture.now(), 0);
        EXPECT_EQ(serialTxWaiting(), 0);
    }
}

int waitsSeen = 0;
void (*virtualWait)() = nullptr;
void countedWait() {
    ++waitsSeen;
    virtualWait();
}

TEST(WaitFor, WithNothingThereItSleepsInTheBackendsWaitUntilSomethingIs) {
    struct Case {
        const char* name;
        SimTime byteAt;  // 0: none comes
        Look found;
        SimTime returnsAt;
        int waits;  // one a tick, one for the byte, one for the idle line's drained moment after install
    };
    const Case cases[] = {
        {"the timer runs out", 0, lookTimeUp(timeoutTimer), tickDeadlineNs(3), 4},
        {"a byte comes between ticks", (tickDeadlineNs(1) + tickDeadlineNs(2)) / 2, lookByte,
         (tickDeadlineNs(1) + tickDeadlineNs(2)) / 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFixture fixture;
        SerialBackend counting = *virtualSerialBackend();
        virtualWait = counting.wait;
        counting.wait = countedWait;
        serialUseBackend(&counting);
        ASSERT_TRUE(fixture.install());
        waitsSeen = 0;
        timeoutTimer.store(3);
        if (c.byteAt != 0) lineRunAt(c.byteAt, [] { uartReceivedByte(arriving); });
        const Found found = waitFor({lookByte, lookTimeUp(timeoutTimer)});
        EXPECT_EQ(found.look, c.found);
        EXPECT_EQ(fixture.now(), c.returnsAt);
        EXPECT_EQ(waitsSeen, c.waits);
        fixture.remove();
        serialUseBackend(virtualSerialBackend());
    }
}

}  // namespace
}  // namespace vup::test
