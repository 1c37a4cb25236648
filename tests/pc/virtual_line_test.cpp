// The virtual line itself: byte times, framing across rates, rate changes,
// back-to-back bytes, exact ticks, faults, and a whole paced transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "support/modem_far_end.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row for each rate under test. Divisor times baud is 115,200 in every row, and byteNs is
// written out rather than computed, so that the line's own arithmetic is checked against
// independent numbers. At 57,600 baud ten bits last 173,611.1 ns, which gives 173,612.
struct RateCase {
    std::uint8_t divisor;
    std::uint32_t baud;
    SimTime byteNs;  // 10 bit times, rounded up to the nanosecond
};

constexpr RateCase rateCases[] = {
    {1, 115200, 86'806}, {2, 57600, 173'612}, {3, 38400, 260'417}, {6, 19200, 520'834}, {12, 9600, 1'041'667},
};

// Picks one direction out of the shared trace, keeping its order. The result holds pointers into
// the trace, not copies, and is a snapshot: bytes sent later are missing from it, so call this
// after the line has run.
std::vector<const LineTraceEntry*> traceTowards(LineDirection direction) {
    std::vector<const LineTraceEntry*> entries;
    for (const LineTraceEntry& entry : lineTrace()) {
        if (entry.direction == direction) entries.push_back(&entry);
    }
    return entries;
}

// Takes bytes until serialGetByte reports none, so the receive side is empty afterwards and a
// second call returns just what has arrived since. Comparing the whole result also catches surplus
// bytes.
std::vector<std::uint8_t> drainReceived() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t byte = 0;
    while (serialGetByte(byte)) bytes.push_back(byte);
    return bytes;
}

TEST(VirtualLine, ByteTakesTenBitTimesAtItsSendersRate) {
    for (const RateCase& rate : rateCases) {
        SCOPED_TRACE(rate.baud);
        ScriptedPeer peer;
        peer.sendAt(0, {0xA5}, rate.baud);
        VirtualFixture fixture(peer);
        // The divisor has to be in the settings before install, which takes the port's starting
        // rate from there; the linePcBaud check confirms it.
        downloadSettings.divisor = rate.divisor;
        ASSERT_TRUE(fixture.install());
        ASSERT_EQ(linePcBaud(), rate.baud);

        serialPutByte(0x5A);
        ASSERT_TRUE(fixture.runUntil([&] { return !peer.heard().empty() && serialTxWaiting() == 0; }, secondNs));
        // Both bytes start at 0 and end at the same nanosecond, so the first wait may return
        // before the peer's byte has been stored. This one makes sure it is in rxRing before the
        // checks.
        fixture.runUntil([] { return !ringEmpty(rxRing); }, secondNs);

        ASSERT_EQ(peer.heard().size(), 1u);
        EXPECT_EQ(peer.heard()[0].at, rate.byteNs);
        EXPECT_EQ(peer.heard()[0].baud, rate.baud);
        const auto towardsPc = traceTowards(LineDirection::toPc);
        ASSERT_EQ(towardsPc.size(), 1u);
        EXPECT_EQ(towardsPc[0]->start, 0);
        EXPECT_EQ(towardsPc[0]->end, rate.byteNs);
        EXPECT_EQ(drainReceived(), std::vector<std::uint8_t>{0xA5});
    }
}

TEST(VirtualLine, ByteFramedAtAnotherRateArrivesAsFramingError) {
    struct Case {
        const char* name;
        std::uint8_t pcDivisor;
        std::uint32_t peerBaud;
        std::uint8_t expected;
    };
    // The PC runs at 19,200, 57,600 and 9,600 against a peer fixed at 19,200. With unequal rates
    // each side receives FFh in place of 55h, while the peer's record still keeps the value that
    // was sent.
    const Case cases[] = {
        {"same rate", 6, 19200, 0x55},
        {"PC faster", 2, 19200, 0xFF},
        {"PC slower", 12, 19200, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.listenAt(c.peerBaud);
        peer.sendAt(0, {0x55}, c.peerBaud);
        VirtualFixture fixture(peer);
        downloadSettings.divisor = c.pcDivisor;
        ASSERT_TRUE(fixture.install());
        serialPutByte(0x55);
        // Long enough for the slowest byte here, 1,041,667 ns at 9,600 baud.
        fixture.runFor(2 * millisecondNs);

        ASSERT_EQ(peer.heard().size(), 1u);
        EXPECT_EQ(peer.heard()[0].byte, c.expected);
        EXPECT_EQ(peer.heard()[0].sent, 0x55);
        EXPECT_EQ(drainReceived(), std::vector<std::uint8_t>{c.expected});
    }
}

TEST(VirtualLine, PcRateAtArrivalDecidesFraming) {
    // The peer's byte is framed at 9,600; the PC switches to 9,600 while it
    // is on the line, so it is received whole.
    ScriptedPeer peer;
    peer.sendAt(0, {0x55}, 9600);
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    // The byte is on the line from 0 to 1,041,667 ns, so this switch falls about half way through
    // it. Judged by the PC's rate at its start, the byte would not arrive whole.
    lineRunAt(500 * microsecondNs, [] {
        downloadSettings.divisor = 12;
        serialSetRate(downloadSettings.divisor);
    });
    fixture.runFor(2 * millisecondNs);
    EXPECT_EQ(drainReceived(), std::vector<std::uint8_t>{0x55});
}

TEST(VirtualLine, NewRateTakesEffectFromTheNextByte) {
    ScriptedPeer peer;
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    serialPutByte(0x01);
    serialPutByte(0x02);
    // At 100 µs the first byte, which lasts 173,612 ns, is still going out and the second is
    // waiting. The first therefore finishes at 57,600 and the second goes at 9,600: a byte's rate
    // is fixed when it starts, not when it is queued.
    lineRunAt(100 * microsecondNs, [] {
        downloadSettings.divisor = 12;
        serialSetRate(downloadSettings.divisor);
    });
    fixture.runFor(2 * millisecondNs);

    ASSERT_EQ(peer.heard().size(), 2u);
    EXPECT_EQ(peer.heard()[0].baud, 57600u);
    EXPECT_EQ(peer.heard()[0].at, 173'612);
    EXPECT_EQ(peer.heard()[1].baud, 9600u);
    EXPECT_EQ(peer.heard()[1].at, 173'612 + 1'041'667);
}

TEST(VirtualLine, BytesGoBackToBackAtLineRateBothWays) {
    constexpr int count = 100;
    std::vector<std::uint8_t> reply(count);
    // Replies run from 80h to E3h and the PC's bytes from 00h to 63h, so a byte that turned up in
    // the wrong direction would be recognised.
    for (int i = 0; i < count; ++i) reply[i] = static_cast<std::uint8_t>(0x80 + i);
    ScriptedPeer peer;
    peer.sendAt(0, reply, 57600);
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    // Queueing alone does not start the line, so the single kick after the loop sets off the whole
    // run. The 100 bytes have to fit in txRing together, since nothing drains it meanwhile.
    for (int i = 0; i < count; ++i) serialQueueByte(static_cast<std::uint8_t>(i));
    serialKick();
    fixture.runFor(20 * millisecondNs);

    for (const LineDirection direction : {LineDirection::toFarEnd, LineDirection::toPc}) {
        const auto entries = traceTowards(direction);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(entries.front()->start, 0);
        // Each byte must start at the very nanosecond its predecessor ends. If every byte were
        // rounded up separately, the hundredth would end at 17,361,200 ns instead of 17,361,112.
        for (int i = 1; i < count; ++i) EXPECT_EQ(entries[i]->start, entries[i - 1]->end) << i;
        // 100 x 173,611.1 ns: the fractions do not pile up.
        EXPECT_EQ(entries.back()->end, 17'361'112);
    }
    EXPECT_EQ(drainReceived(), reply);
}

TEST(VirtualLine, TicksComeAtExactTimesFromEachInstall) {
    VirtualFixture fixture;
    ASSERT_TRUE(fixture.install());
    timeoutTimer = 60000;
    // The expected time is worked out from k on each pass, not added up from the previous tick, so
    // a small error that builds up over 2,000 ticks would show.
    for (std::int64_t k = 1; k <= 2000; ++k) {
        fixture.runUntil([k] { return timeoutTimer == 60000 - k; });
        ASSERT_EQ(fixture.now(), tickDeadlineNs(k)) << k;
    }
    EXPECT_EQ(fixture.ticks(), 2000);

    // A second install counts its ticks from its own start.
    fixture.runFor(12'345);
    // The extra 12,345 ns put this install between two ticks of the first one, so a tick schedule
    // carried over from the first would miss the expected times. Time stands still between remove
    // and install, so the moment read here is also the moment of the second install.
    const SimTime installedAt = fixture.now();
    fixture.remove();
    ASSERT_TRUE(fixture.install());
    const std::int64_t mark = fixture.ticks();
    fixture.runTicks(3);
    EXPECT_EQ(fixture.ticksSince(mark), 3);
    EXPECT_EQ(fixture.now(), installedAt + tickDeadlineNs(3));
}

TEST(VirtualLine, TimeStandsStillWhileNothingIsInstalled) {
    VirtualFixture fixture;
    ASSERT_TRUE(fixture.install());
    fixture.runTicks(2);
    fixture.remove();
    const SimTime removedAt = fixture.now();
    for (int i = 0; i < 10; ++i) platformWait();
    EXPECT_EQ(fixture.now(), removedAt);
    // The condition never holds and the deadline lies a second ahead. With nothing installed the
    // clock cannot reach it, so runUntil has to give up and return false instead of looping
    // forever.
    EXPECT_FALSE(fixture.runUntil([] { return false; }, removedAt + secondNs));
    EXPECT_EQ(fixture.now(), removedAt);
}

TEST(VirtualLine, CutLineLosesBothDirectionsButThePcSendsOn) {
    ScriptedPeer peer;
    // This rule must stay silent, because 03h is the first byte lost to the cut. The next rule
    // does fire, since 02h still arrives, but its answer is then on the line when the cut takes
    // effect.
    peer.addRule({.when = {0x03}, .send = {0x44}, .sendBaud = 57600});
    peer.addRule({.when = {0x02}, .send = {0x22}, .sendBaud = 57600});
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    lineCutAfterPcBytes(2);
    for (std::uint8_t byte = 1; byte <= 5; ++byte) serialPutByte(byte);
    fixture.runFor(5 * millisecondNs);

    EXPECT_EQ(peer.heardValues(), (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_TRUE(lineIsCut());
    // Lost bytes still use up their line time and leave the transmit side, so the PC sees an
    // ordinary end of sending. The trace keeps all five, with the third as the first one marked
    // lost.
    EXPECT_EQ(serialTxWaiting(), 0);
    EXPECT_FALSE(txBusy);
    EXPECT_TRUE(drainReceived().empty());  // the reply to 02h was cut off in flight
    const auto towardsFarEnd = traceTowards(LineDirection::toFarEnd);
    ASSERT_EQ(towardsFarEnd.size(), 5u);
    EXPECT_FALSE(towardsFarEnd[1]->lost);
    EXPECT_TRUE(towardsFarEnd[2]->lost);
}

TEST(VirtualLine, NoiseReachesThePcAtItsMoment) {
    VirtualFixture fixture;
    ASSERT_TRUE(fixture.install());
    lineAddNoise(3 * millisecondNs, 0x7E);
    ASSERT_TRUE(fixture.runUntil([] { return !ringEmpty(rxRing); }, secondNs));
    // The moment given to lineAddNoise is the arrival itself; no byte time is added to it.
    EXPECT_EQ(fixture.now(), 3 * millisecondNs);
    EXPECT_EQ(drainReceived(), std::vector<std::uint8_t>{0x7E});
    ASSERT_EQ(lineTrace().size(), 1u);
    EXPECT_TRUE(lineTrace()[0].noise);
}

TEST(ScriptedPeer, RulesFireOnTheirBytesOnceEach) {
    ScriptedPeer peer;
    peer.addRule({.when = {0x41, 0x54}, .send = {0x4F, 0x4B}, .sendBaud = 57600});
    peer.addRule({.when = {0x55}, .whenBaud = 19200, .send = {0x55}, .sendBaud = 9600});
    // The limit makes the second 21h go unanswered. The first rule has no limit and answers both
    // times its pair is completed, by the second and the fifth byte sent.
    peer.addRule({.when = {0x21}, .send = {0x01}, .sendBaud = 57600, .times = 1});
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    // "ATAT" answers twice, "ATT" would not; 55h at 57,600 is not the
    // probe; the second 21h finds its rule spent.
    for (const std::uint8_t byte : {0x41, 0x54, 0x54, 0x41, 0x54, 0x55, 0x21, 0x21}) serialPutByte(byte);
    fixture.runFor(10 * millisecondNs);
    EXPECT_EQ(drainReceived(), (std::vector<std::uint8_t>{0x4F, 0x4B, 0x4F, 0x4B, 0x01}));
}

TEST(ScriptedPeer, ScriptRunsInOrderAndReportsTheFirstWrongByte) {
    ScriptedPeer peer;
    // Steps count from 0, so the final expectation is step 3, the number in the failure text
    // below. Each send's delay runs from the end of the step before it.
    peer.setScript({expectBytes({0x10, 0x11}), sendBytes({0x06}, 57600, 2 * millisecondNs),
                    sendBytes({0x07}, 57600, millisecondNs), expectBytes({0x12}, 9600)});
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    serialPutByte(0x10);
    serialPutByte(0x11);
    // Watching writeIndex counts arrivals without taking bytes out of the ring.
    ASSERT_TRUE(fixture.runUntil([] { return rxRing.writeIndex == 2; }, secondNs));
    // 06h 2 ms after the second byte arrived, 07h 1 ms after that.
    const auto towardsPc = traceTowards(LineDirection::toPc);
    ASSERT_EQ(towardsPc.size(), 2u);
    const SimTime secondArrived = lineBytesNs(2, 57600);
    EXPECT_EQ(towardsPc[0]->start, secondArrived + 2 * millisecondNs);
    EXPECT_EQ(towardsPc[1]->start, secondArrived + 3 * millisecondNs);
    // The script is now waiting at its last step: unfinished, but with nothing wrong yet. The 12h
    // sent next has the right value at 57,600 where 9,600 is expected, and that alone must fail
    // it.
    EXPECT_FALSE(peer.scriptDone());
    EXPECT_EQ(peer.scriptFailure(), "");

    serialPutByte(0x12);  // right byte, wrong rate
    fixture.runFor(millisecondNs);
    EXPECT_NE(peer.scriptFailure().find("step 3: expected 12 at 9600, heard 12 at 57600"), std::string::npos)
        << peer.scriptFailure();
}

// The adapter carries each byte's rate both ways: the modem hears the probe
// at 19,200 and its echo comes at 9,600, the rest at the user's rate; and
// the modem's line-cut fault cuts the line.
TEST(ModemFarEnd, HandshakeRatesAndTheModemsLineCut) {
    vup::sim::ModemConfig config;
    config.lineCut = {.enabled = true, .afterByte = 3};
    ModemFarEnd modem(config);
    VirtualFixture fixture(modem);
    ASSERT_TRUE(fixture.install());
    const auto setDivisor = [](std::uint8_t divisor) {
        downloadSettings.divisor = divisor;
        serialSetRate(downloadSettings.divisor);
    };
    // The condition itself takes the byte, so the clock stops at the moment of arrival and the
    // callers can check exact times. If nothing comes within the limit, the expectation fails and
    // 0 is returned.
    const auto receiveOne = [&](SimTime within) {
        std::uint8_t byte = 0;
        EXPECT_TRUE(fixture.runUntil([&] { return serialGetByte(byte); }, fixture.now() + within));
        return byte;
    };

    // In command mode the modem echoes what it hears, the wake sequence too.
    for (const char c : std::string("AT*DLOAD*\r")) serialPutByte(static_cast<std::uint8_t>(c));
    std::uint8_t acknowledgement = 0;
    // Skips the echoes until 06h arrives. A receive that times out records a failure and returns
    // 0, so without the HasFailure test a silent modem would keep this loop going for good.
    do acknowledgement = receiveOne(secondNs);
    while (acknowledgement != 0x06 && !HasFailure());
    // Ten bytes out, a 20 ms pause, then one byte time for the acknowledgement. The echoes overlap
    // the sending and the pause, so they add nothing.
    EXPECT_EQ(fixture.now(), lineBytesNs(10, 57600) + 20 * millisecondNs + lineBytesNs(1, 57600));

    setDivisor(6);
    serialPutByte(0x55);
    // This has to follow the put and precede the echo: the probe has already started at 19,200,
    // while the echo is framed by the PC's rate when it arrives and comes at 9,600.
    setDivisor(12);  // the probe already on the line keeps its 19,200
    const SimTime probeArrived = fixture.now() + lineBytesNs(1, 19200);
    EXPECT_EQ(receiveOne(secondNs), 0x55);
    EXPECT_EQ(fixture.now(), probeArrived + 150 * millisecondNs + lineBytesNs(1, 9600));

    setDivisor(2);
    Bytes identification;
    for (int i = 0; i < 4; ++i) identification.push_back(receiveOne(secondNs));
    EXPECT_EQ(identification, (Bytes{0xE2, 0x0C, 0x00, 0x01}));

    for (const std::uint8_t byte : {0x02, 0x4C, 0x44}) serialPutByte(byte);
    EXPECT_EQ(receiveOne(secondNs), 0x15);
    EXPECT_EQ(receiveOne(2 * secondNs), 0x16);

    // Three bytes of a data record reach the modem, then the line is cut.
    for (const std::uint8_t byte : {0x10, 0x00, 0x00, 0x00, 0x01}) serialPutByte(byte);
    fixture.runFor(10 * millisecondNs);
    EXPECT_TRUE(lineIsCut());
    // The fault counts from the start of the data stream: the fourteen bytes sent earlier did not
    // trip it. Of the five sent here three are counted, and the other two appear in the trace as
    // lost.
    EXPECT_EQ(modem.model().streamBytes, 3u);
    const auto towardsFarEnd = traceTowards(LineDirection::toFarEnd);
    ASSERT_GE(towardsFarEnd.size(), 2u);
    EXPECT_TRUE(towardsFarEnd.back()->lost);
    EXPECT_EQ(serialTxWaiting(), 0);
}

// The block sender's pacing: queue while ten or fewer wait, else kick and
// wait until txRing is empty. The line must stay busy end to end.
TEST(VirtualLine, WholeImagePacedToAReadingPeerTakesExactlyItsLineTime) {
    constexpr std::int64_t imageBytes = 319'914;
    ScriptedPeer peer;
    peer.reserveHeard(imageBytes);
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());
    const auto wallStart = std::chrono::steady_clock::now();

    bool drained = true;
    for (std::int64_t i = 0; i < imageBytes && drained; ++i) {
        // A false return still means the byte was taken, so the loop goes on to the next byte
        // after the wait and must not send this one again. The value rises by 7, or by 8 when i
        // passes a multiple of 256, so a dropped or doubled byte breaks the pattern.
        if (serialPutByte(static_cast<std::uint8_t>(i * 7 + (i >> 8)))) continue;
        // Restarted for every wait, so the limit of 180 ticks applies to one drain and not to the
        // whole transfer.
        timeoutTimer = 180;
        while (serialTxWaiting() != 0 && timeoutTimer != 0) {
            serialKick();
            platformWait();
        }
        // The wait can end by draining or by timeout, and the queue count tells which. A timeout
        // stops the outer loop too.
        drained = serialTxWaiting() == 0;
    }
    ASSERT_TRUE(drained);
    // An empty queue does not mean the last byte has arrived, as it may still be on the line.
    ASSERT_TRUE(fixture.runUntil([&] { return peer.heard().size() == imageBytes; }, fixture.now() + secondNs));

    const auto wallTime = std::chrono::steady_clock::now() - wallStart;
    std::printf("paced transfer of %lld bytes: %.3f s of virtual time in %.3f s of wall time\n",
                static_cast<long long>(imageBytes), static_cast<double>(fixture.now()) / secondNs,
                std::chrono::duration<double>(wallTime).count());

    bool inOrder = true;
    for (std::int64_t i = 0; i < imageBytes && inOrder; ++i) {
        inOrder = peer.heard()[i].byte == static_cast<std::uint8_t>(i * 7 + (i >> 8));
        if (!inOrder) ADD_FAILURE() << "byte " << i << " out of order";
    }
    // About 55.54 s for 319,914 bytes at 57,600 baud. The tolerance is one byte time over the
    // whole transfer, so gaps left by the pacing may not add up to more than 173,612 ns.
    const SimTime lineTime = lineBytesNs(imageBytes, 57600);
    EXPECT_NEAR(static_cast<double>(peer.heard().back().at), static_cast<double>(lineTime),
                static_cast<double>(lineBytesNs(1, 57600)));
}

}  // namespace
}  // namespace vup::test
