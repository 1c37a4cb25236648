// The transmit side of the line as both backends drive it, in virtual
// time: every moment is a number of nanoseconds handed to the model. The
// figures asserted are the line's own (a 16550's 16-byte FIFO, 10 bit times
// a byte, 115,200 / divisor), worked out by hand, not read back from the
// model's constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/settings.h"
#include "pc/fifo_refill.h"
#include "pc/line_account.h"

namespace vup::test {
namespace {

TEST(LineModelFigures, RateAndByteTimeFollowTheDivisorLatch) {
    struct Case {
        std::uint8_t divisor;
        std::uint32_t rate;
        std::int64_t byteTimeNs;  // 10 bits at the rate, rounded up
    };
    const Case cases[] = {
        {0, 115200, 86806},  // a latch of 0 reads as the fastest rate
        {1, 115200, 86806}, {2, 57600, 173612}, {3, 38400, 260417}, {6, 19200, 520834}, {12, 9600, 1041667},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.divisor));
        EXPECT_EQ(bitRateForDivisor(c.divisor), c.rate);
        EXPECT_EQ(byteTimeNs(c.divisor), c.byteTimeNs);
        LineAccount account;
        accountSetRate(account, c.divisor);
        EXPECT_EQ(account.divisor, c.divisor);
        EXPECT_EQ(account.byteTimeNs, c.byteTimeNs);
    }
}

TEST(LineModelFigures, EverythingStartsAt57600) {
    EXPECT_EQ(bitRateForDivisor(DownloadSettings{}.divisor), 57600u);
    const LineAccount account;
    EXPECT_EQ(bitRateForDivisor(account.divisor), 57600u);
    EXPECT_EQ(account.byteTimeNs, 173612);
}

// Three bytes put on an idle line at 1,000 ns, at 1,000 ns a byte.
TEST(LineAccount, CountsTheWireAndTheBytesBehindIt) {
    LineAccount account;
    account.byteTimeNs = 1000;
    for (int i = 0; i < 3; ++i) accountPut(account, 1000);
    ASSERT_EQ(account.lineFreeAtNs, 4000);
    struct Case {
        std::int64_t nowNs;
        std::int64_t ahead;    // the wire included
        std::int64_t waiting;  // behind the wire
    };
    const Case cases[] = {
        {1000, 3, 3},  // none begun yet
        {1001, 3, 2}, {2000, 2, 2}, {2999, 2, 1}, {3001, 1, 0}, {3999, 1, 0}, {4000, 0, 0}, {9000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nowNs);
        EXPECT_EQ(accountAhead(account, c.nowNs), c.ahead);
        EXPECT_EQ(accountWaiting(account, c.nowNs), c.waiting);
        for (std::int64_t bytes = 1; bytes <= 4; ++bytes) {
            EXPECT_EQ(accountWaitingBelow(account, c.nowNs, bytes), c.waiting < bytes) << bytes;
        }
    }
    // The moments from which the counts have fallen far enough.
    for (std::int64_t bytes = 0; bytes <= 3; ++bytes) {
        SCOPED_TRACE(bytes);
        const std::int64_t waitingFrom = accountWaitingAtMostFrom(account, bytes);
        EXPECT_LE(accountWaiting(account, waitingFrom), bytes);
        EXPECT_GT(accountWaiting(account, waitingFrom - 1), bytes);
        const std::int64_t aheadFrom = accountAheadAtMostFrom(account, bytes);
        EXPECT_LE(accountAhead(account, aheadFrom), bytes);
        EXPECT_GT(accountAhead(account, aheadFrom - 1), bytes);
    }
    // A byte put on a line that has gone idle leaves a byte time from now.
    accountPut(account, 7000);
    EXPECT_EQ(account.lineFreeAtNs, 8000);
}

TEST(LineAccount, TheDevicesOwnQueueCountsAsAheadAndWaiting) {
    LineAccount account;
    account.byteTimeNs = 1000;
    for (int i = 0; i < 4; ++i) accountPut(account, 0);  // 4 waiting at 0, 3 at 500
    struct Case {
        std::int64_t nowNs;
        std::int64_t deviceQueued;
        std::int64_t ahead;
        bool waitingBelowFive;
    };
    const Case cases[] = {
        {500, 0, 4, true},    // by the account alone
        {500, 2, 4, true},    // the device holds less than the account counts
        {500, 4, 4, true},    // no more than four
        {500, 5, 5, false},   // the device has not taken what the account had leave
        {9000, 4, 4, true},   // the account is done, the device is not
        {9000, 7, 7, false},  //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceQueued);
        EXPECT_EQ(fifoAhead(account, c.nowNs, c.deviceQueued), c.ahead);
        EXPECT_EQ(queuedWaitingBelow(account, c.nowNs, c.deviceQueued, 5), c.waitingBelowFive);
    }
}

TEST(FifoRefill, DecisionsTable) {
    // On the empty report: a pass that is filling tops up to sixteen waiting
    // while txRing has more, otherwise only an empty FIFO takes the next.
    EXPECT_EQ(emptyReportWaitingLimit(true, true), 16);
    EXPECT_EQ(emptyReportWaitingLimit(true, false), 1);
    EXPECT_EQ(emptyReportWaitingLimit(false, true), 1);
    EXPECT_EQ(emptyReportWaitingLimit(false, false), 1);
    struct Case {
        std::int64_t ahead;
        bool ringHasMore;
        bool xoff;
        bool takes;
    };
    const Case cases[] = {
        {16, true, false, false}, {16, false, true, false},  // a full FIFO takes nothing
        {15, true, false, true},  {0, true, false, true},    // room, and bytes to go
        {6, false, false, false},                            // the ending report waits for the refill level
        {5, false, false, true},  {0, false, false, true},   // and comes at it
        {6, false, true, true},                              // or at once after an XOFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ahead << " ahead, ring " << c.ringHasMore << ", xoff " << c.xoff);
        EXPECT_EQ(refillAtLevelTakes(c.ahead, c.ringHasMore, c.xoff), c.takes);
        EXPECT_EQ(fifoHasRoom(c.ahead), c.ahead < 16);
    }
}

TEST(FifoRefill, RingProgressWakesTheMainLineAtEmptyAndAtTheQueuingLimit) {
    struct Case {
        std::uint16_t before;
        std::uint16_t after;
        bool worthTelling;
    };
    // The block sender queues while ten or fewer wait in txRing.
    const Case cases[] = {
        {5, 5, false},  {1, 0, true},    {30, 0, true}, {11, 10, true}, {40, 3, true},
        {10, 9, false}, {12, 11, false}, {3, 2, false}, {0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        EXPECT_EQ(ringProgressWorthTelling(c.before, c.after), c.worthTelling);
    }
}

// What one backend's way of feeding the FIFO did with a stream.
struct StreamRun {
    std::vector<std::int64_t> refills;  // bytes moved by each wake
    std::int64_t mostWaiting = 0;       // behind the wire, at any moment
    std::int64_t mostAhead = 0;         // the wire included
    bool lineWentIdle = false;          // a wake found nothing ahead while bytes were left
    std::int64_t endNs = 0;             // when the last byte has left
};

void noteLevels(StreamRun& run, const LineAccount& account, std::int64_t nowNs) {
    run.mostWaiting = std::max(run.mostWaiting, accountWaiting(account, nowNs));
    run.mostAhead = std::max(run.mostAhead, accountAhead(account, nowNs));
}

// One backend's way of feeding the FIFO: whether txRing's next byte goes
// (`filling`: this wake has put bytes on the line already), and when its
// next wake is due.
struct FeedRule {
    bool (*takes)(const LineAccount& account, std::int64_t nowNs, bool filling);
    std::int64_t (*wakeAt)(const LineAccount& account);
};

// The main line's passes (POSIX): each wake comes when the last byte is on
// the wire with none behind it, and takes from txRing while the FIFO has
// room by the empty-report rule; the device takes every write at once.
constexpr FeedRule onEmptyReports{[](const LineAccount& account, std::int64_t nowNs, bool filling) {
                                      return queuedWaitingBelow(account, nowNs, 0,
                                                                emptyReportWaitingLimit(filling, true));
                                  },
                                  [](const LineAccount& account) { return accountWaitingAtMostFrom(account, 0); }};

// The Windows I/O thread: it takes from txRing while fewer than sixteen are
// ahead, and its timer wakes it once only the refill level is left.
constexpr FeedRule atRefillLevel{
    [](const LineAccount& account, std::int64_t nowNs, bool) {
        return refillAtLevelTakes(fifoAhead(account, nowNs, 0), true, false);
    },
    [](const LineAccount& account) { return accountAheadAtMostFrom(account, refillLevel); }};

// A stream of `bytes` from txRing, each wake `wakeLateNs` after it is due.
StreamRun stream(const FeedRule& rule, std::uint8_t divisor, std::int64_t bytes, std::int64_t wakeLateNs) {
    StreamRun run;
    LineAccount account;
    accountSetRate(account, divisor);
    std::int64_t ring = bytes;
    std::int64_t now = 1000000;
    bool first = true;
    while (ring > 0) {
        if (!first && accountAhead(account, now) == 0) run.lineWentIdle = true;
        first = false;
        std::int64_t moved = 0;
        while (ring > 0 && rule.takes(account, now, moved > 0)) {
            accountPut(account, now);
            --ring;
            ++moved;
        }
        noteLevels(run, account, now);
        run.refills.push_back(moved);
        now = std::max(now + 1, rule.wakeAt(account) + wakeLateNs);
    }
    run.endNs = account.lineFreeAtNs;
    return run;
}

struct StreamCase {
    const char* name;
    std::uint8_t divisor;
    std::int64_t bytes;
    std::int64_t wakeLateNs;
    std::vector<std::int64_t> refills;
};

void expectStream(const StreamRun& run, const StreamCase& c, std::int64_t mostAhead) {
    EXPECT_EQ(run.refills, c.refills);
    // After an XOFF at most sixteen follow the byte on the wire.
    EXPECT_LE(run.mostWaiting, 16);
    EXPECT_LE(run.mostAhead, mostAhead);
    if (c.wakeLateNs < byteTimeNs(c.divisor)) {
        EXPECT_FALSE(run.lineWentIdle);
        // Back to back: the line never stops between the first byte and the last.
        EXPECT_EQ(run.endNs, 1000000 + c.bytes * byteTimeNs(c.divisor));
    }
}

TEST(LineModelStreams, MainLinePassesRefillSixteenOnTheEmptyReport) {
    const StreamCase cases[] = {
        {"one byte", 2, 1, 0, {1}},
        {"a FIFO", 2, 16, 0, {16}},
        {"a FIFO and one", 2, 17, 0, {16, 1}},
        {"a block at 115,200", 1, 100, 0, {16, 16, 16, 16, 16, 16, 4}},
        {"a block at 9,600", 12, 100, 0, {16, 16, 16, 16, 16, 16, 4}},
        {"woken 30 us late at 115,200", 1, 48, 30000, {16, 16, 16}},
        // Later than the byte on the wire: the line idles, but the FIFO still holds no more.
        {"woken two byte times late", 1, 48, 2 * 86806, {16, 16, 16}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen wait behind the one on the wire after a refill.
        expectStream(stream(onEmptyReports, c.divisor, c.bytes, c.wakeLateNs), c, 17);
    }
}

TEST(LineModelStreams, IoThreadRefillsElevenAtTheRefillLevel) {
    const StreamCase cases[] = {
        {"one byte", 2, 1, 0, {1}},
        {"a FIFO", 2, 16, 0, {16}},
        {"a FIFO and one", 2, 17, 0, {16, 1}},
        {"a block at 115,200", 1, 60, 0, {16, 11, 11, 11, 11}},
        {"a block at 9,600", 12, 60, 0, {16, 11, 11, 11, 11}},
        // A late wake finds fewer ahead and takes more, never past sixteen.
        {"woken a byte time late", 1, 60, 86806, {16, 12, 12, 12, 8}},
        {"woken after the line went idle", 1, 40, 6 * 86806, {16, 16, 8}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectStream(stream(atRefillLevel, c.divisor, c.bytes, c.wakeLateNs), c, 16);
    }
}

// A new rate waits until the bytes put on the line have left it, as both
// backends ask before they set it; the bytes already counted keep their
// line time.
TEST(LineModelRateChange, WaitsForTheLineToGoQuietThenTimesTheNextByteAtTheNewRate) {
    LineAccount account;
    accountSetRate(account, 12);
    for (int i = 0; i < 16; ++i) accountPut(account, 0);
    const std::int64_t lastLeaves = 16 * 1041667;
    ASSERT_EQ(account.lineFreeAtNs, lastLeaves);
    const std::int64_t quietAt = accountQuietAt(account);
    EXPECT_GE(quietAt, lastLeaves);
    // The drained moment comes a byte time after the last byte has left, at the earliest.
    EXPECT_GE(accountDrainedAt(account), lastLeaves + 1041667);
    EXPECT_GE(accountDrainedAt(account), quietAt);

    accountSetRate(account, 1);
    EXPECT_EQ(account.lineFreeAtNs, lastLeaves);  // what is on the line is not re-timed
    accountPut(account, quietAt);
    EXPECT_EQ(account.lineFreeAtNs, quietAt + 86806);
    EXPECT_EQ(accountAhead(account, quietAt), 1);
}

}  // namespace
}  // namespace vup::test
