// The serial driver's edge cases, driven over the virtual line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/serial_port.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t lineBaud = 57600;  // the default divisor, 2
const SimTime byteNs = lineBytesNs(1, lineBaud);

// Takes bytes through serialGetByte() until it answers false, so rxRing is left empty. Tests that
// look at slots or at ringWaiting() do so before calling this.
Bytes drainReceived() {
    Bytes bytes;
    std::uint8_t byte = 0;
    while (serialGetByte(byte)) bytes.push_back(byte);
    return bytes;
}

// Values wrap at 256: numbered(0, 258) ends 254, 255, 0, 1. That lets one helper describe a run
// longer than the receive ring.
Bytes numbered(int first, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

// Equal indices mean an empty ring, so this moves the starting slot without queuing anything; the
// stored bytes stay as they were. `index` must be below N. The wrap tests call it before
// install(), and their slot checks rely on install() leaving the indices where they stand.
template <std::size_t N>
void placeRingAt(ByteRing<N>& ring, std::uint16_t index) {
    ring.readIndex = index;
    ring.writeIndex = index;
}

// The count that decides is taken after the append. Nine waiting plus the new byte makes ten: the
// put starts the line, the oldest byte (0x00) goes out and nine remain. Ten plus one makes eleven:
// the put answers false and leaves the transmitter as it found it, so an idle line hears nothing.
TEST(SerialDriver, MoreThanTenWaitingStopsTheStart) {
    struct Case {
        const char* name;
        bool busy;  // a byte already on the line before the others are queued
        int waitingBefore;
        bool queueAnswer;  // serialQueueByte on the same ring
        bool putAnswer;    // serialPutByte instead
        bool busyAfterPut;
        int waitingAfterPut;
        Bytes onLine;  // what the peer has heard one byte time later
    };
    const Case cases[] = {
        {"empty and idle: straight to the line", false, 0, false, true, true, 0, {0x99}},
        {"ten after the append, idle: started", false, 9, false, true, true, 9, {0x00}},
        {"eleven after the append, idle: left idle", false, 10, true, false, false, 11, {}},
        {"eleven after the append, busy: left busy", true, 10, true, false, true, 11, {0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs twice on a fresh peer and fixture, since the append under test changes
        // the ring. The first pass uses serialQueueByte(), which must leave txBusy alone whatever
        // the count; the second uses serialPutByte().
        for (const bool byPut : {false, true}) {
            ScriptedPeer peer;
            VirtualFixture fixture(peer);
            ASSERT_TRUE(fixture.install());
            // Goes first, while the ring is empty, so it moves straight to the line and does not
            // count among the waiting bytes.
            if (c.busy) serialPutByte(0xEE);
            for (int i = 0; i < c.waitingBefore; ++i) serialQueueByte(static_cast<std::uint8_t>(i));
            ASSERT_EQ(txBusy, c.busy);

            if (!byPut) {
                EXPECT_EQ(serialQueueByte(0x99), c.queueAnswer);
                EXPECT_EQ(serialTxWaiting(), c.waitingBefore + 1);
                EXPECT_EQ(txBusy, c.busy);
                continue;
            }
            EXPECT_EQ(serialPutByte(0x99), c.putAnswer);
            EXPECT_EQ(txBusy, c.busyAfterPut);
            EXPECT_EQ(serialTxWaiting(), c.waitingAfterPut);
            // One byte time is just enough for a single byte to be heard: in the busy case that is
            // 0xEE, with the queued ones still behind it.
            fixture.runFor(byteNs);
            EXPECT_EQ(peer.heardValues(), c.onLine);
        }
    }
}

TEST(SerialDriver, TransmitRingStaysRightAcrossItsWrap) {
    // Starts placing the eleventh byte before, at and after index 0.
    for (const std::uint16_t start : {8182, 8185, 8191}) {
        // From 8182 the bytes 0 to 9 fill slots 8182 to 8191 and the eleventh lands in slot 0;
        // from 8185 the wrap comes after seven bytes, from 8191 after one.
        SCOPED_TRACE(start);
        ScriptedPeer peer;
        VirtualFixture fixture(peer);
        placeRingAt(txRing, start);
        ASSERT_TRUE(fixture.install());
        for (int i = 0; i < 10; ++i) {
            EXPECT_FALSE(serialQueueByte(static_cast<std::uint8_t>(i)));
            EXPECT_EQ(serialTxWaiting(), i + 1);
        }
        // True from the eleventh byte on: the answer says that more than ten are waiting, not
        // whether the byte was stored.
        EXPECT_TRUE(serialQueueByte(10));
        EXPECT_EQ(serialTxWaiting(), 11);
        EXPECT_EQ(txRing.writeIndex, (start + 11) % 8192);
        // Each byte's value is its distance from `start`, so a slot's content follows from its
        // index: from 8185, slot 8191 holds 6 and slot 0 holds 7.
        EXPECT_EQ(txRing.bytes[8191], 8191 - start);
        EXPECT_EQ(txRing.bytes[0], 8192 - start);

        // Queuing alone sent nothing, so the kick is what starts the line; the remaining bytes
        // then follow back to back, eleven in eleven byte times.
        serialKick();
        fixture.runFor(11 * byteNs);
        EXPECT_EQ(peer.heardValues(), numbered(0, 11));
        EXPECT_EQ(serialTxWaiting(), 0);
    }
}

TEST(SerialDriver, ReceiveRingStaysRightAcrossItsWrap) {
    ScriptedPeer peer;
    peer.sendAt(0, {0xA1, 0xA2, 0xA3, 0xA4}, lineBaud);
    VirtualFixture fixture(peer);
    // Three slots before the end of the 2048: the four bytes land in 2045, 2046, 2047 and 0. The
    // write index then lies below the read index, and the count still has to come out as four (1 -
    // 2045 + 2048).
    placeRingAt(rxRing, 2045);
    ASSERT_TRUE(fixture.install());
    fixture.runFor(4 * byteNs);

    EXPECT_EQ(rxRing.bytes[2047], 0xA3);
    EXPECT_EQ(rxRing.bytes[0], 0xA4);
    EXPECT_EQ(rxRing.writeIndex, 1);
    EXPECT_EQ(ringWaiting(rxRing), 4);
    EXPECT_EQ(drainReceived(), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST(SerialDriver, FlowControlBytesAreDataUntilSwitchedOn) {
    // With flow control on, XOFF and XON only change xoffReceived and stay out of rxRing; with it
    // off they are stored like the rest and the flag does not move.
    struct Case {
        const char* name;
        bool enabled;
        Bytes sent;
        Bytes inRing;
        bool xoffAfter;
    };
    const Case cases[] = {
        {"off: XOFF is data", false, {0x13}, {0x13}, false},
        {"off: XON is data", false, {0x11}, {0x11}, false},
        {"off: among others", false, {0x41, 0x13, 0x11, 0x42}, {0x41, 0x13, 0x11, 0x42}, false},
        {"on: XOFF holds", true, {0x13}, {}, true},
        {"on: XON lifts it", true, {0x13, 0x11}, {}, false},
        {"on: XON with nothing held", true, {0x11}, {}, false},
        {"on: data around XOFF", true, {0x41, 0x13, 0x42}, {0x41, 0x42}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.sendAt(0, c.sent, lineBaud);
        VirtualFixture fixture(peer);
        xonXoffEnabled = c.enabled;
        ASSERT_TRUE(fixture.install());
        fixture.runFor(static_cast<SimTime>(c.sent.size()) * byteNs);
        EXPECT_EQ(drainReceived(), c.inRing);
        EXPECT_EQ(xoffReceived, c.xoffAfter);
    }
}

TEST(SerialDriver, XoffHoldsAfterTheByteInFlightUntilXonAndAKick) {
    ScriptedPeer peer;
    // XOFF arrives in the middle of the PC's second byte.
    peer.sendAt(byteNs / 2, {0x13}, lineBaud);
    VirtualFixture fixture(peer);
    xonXoffEnabled = true;
    ASSERT_TRUE(fixture.install());
    // The first byte goes to the line at once and five wait. The XOFF, begun half a byte time in,
    // is complete at one and a half, while byte 2 is being sent; bytes 3 to 6 stay queued.
    for (std::uint8_t byte = 1; byte <= 6; ++byte) serialPutByte(byte);

    // Starts as true so that the check below also fails if the scheduled sample did not run. The
    // sample is taken at the moment the second byte ends.
    bool busyAfterSecond = true;
    lineRunAt(lineBytesNs(2, lineBaud), [&] { busyAfterSecond = txBusy; });
    // About 28 byte times at this rate, far more than the four held bytes would need if they were
    // not held.
    fixture.runFor(5 * millisecondNs);
    ASSERT_TRUE(xoffReceived);
    EXPECT_FALSE(busyAfterSecond);
    ASSERT_EQ(peer.heard().size(), 2u);
    EXPECT_EQ(peer.heard()[1].at, lineBytesNs(2, lineBaud));  // finished, not cut short
    EXPECT_EQ(serialTxWaiting(), 4);

    // Held: neither a kick nor a short queue starts it.
    serialKick();
    // True because only five wait after the append; the answer reflects the short queue, not that
    // a byte went out, as txBusy shows.
    EXPECT_TRUE(serialPutByte(7));
    EXPECT_FALSE(txBusy);
    fixture.runFor(5 * millisecondNs);
    EXPECT_EQ(peer.heard().size(), 2u);

    // XON alone does not restart an idle transmitter.
    peer.sendAt(fixture.now(), {0x11}, lineBaud);
    fixture.runFor(5 * millisecondNs);
    EXPECT_FALSE(xoffReceived);
    EXPECT_FALSE(txBusy);
    EXPECT_EQ(peer.heard().size(), 2u);

    // The first kick after XON sends the next byte at once.
    const SimTime kickedAt = fixture.now();
    serialKick();
    EXPECT_TRUE(txBusy);
    fixture.runFor(5 * byteNs);
    EXPECT_EQ(peer.heardValues(), numbered(1, 7));
    // The third byte heard is the first after the hold, complete one byte time after the kick.
    EXPECT_EQ(peer.heard()[2].at, kickedAt + byteNs);
}

TEST(SerialDriver, ReceiveRingEmptyAndFull) {
    // One slot stays free to tell full from empty, so 2048 slots hold 2047 bytes and 2049 sent
    // leave two over.
    constexpr int sent = receiveRingSize + 1;  // two more than it can hold
    ScriptedPeer peer;
    peer.sendAt(0, numbered(0, sent), lineBaud);
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());

    // Nothing there yet: the caller's byte is left alone.
    std::uint8_t byte = 0xA7;
    EXPECT_FALSE(serialGetByte(byte));
    EXPECT_EQ(byte, 0xA7);

    fixture.runFor(sent * byteNs);
    EXPECT_EQ(ringWaiting(rxRing), receiveRingSize - 1);
    EXPECT_FALSE(ringEmpty(rxRing));
    EXPECT_EQ(rxBytesDropped, 2u);
    // The newcomers went, the oldest stayed.
    EXPECT_EQ(drainReceived(), numbered(0, receiveRingSize - 1));
}

// A backend that reports the line lost in the one call a case names.
enum class LosingCall { none, transmit, wait, drained, remove };
// The backend's entries are plain functions with no context argument, so the armed call is kept
// here. None of them passes `none`, which therefore disarms them all.
LosingCall losingCall = LosingCall::none;
// Reports on each matching call, not just the first, so saying the loss once is left to the
// driver.
void loseIn(LosingCall call) {
    if (call == losingCall) uartLineLost({PlatformProblem::hungUp, 0, "vup: COM9: the line is lost"});
}
PlatformStatus losingInstall(const DownloadSettings&) { return PlatformStatus{}; }
void losingRemove() { loseIn(LosingCall::remove); }
void losingSetRate(std::uint8_t) {}
void losingTransmit(std::uint8_t) { loseIn(LosingCall::transmit); }
void losingWait() { loseIn(LosingCall::wait); }
// Answers true even as it reports the loss, so the drained test is not held up by this backend.
bool losingDrained() {
    loseIn(LosingCall::drained);
    return true;
}
// Filled by position: the order must follow SerialBackend's members.
const SerialBackend losingBackend{losingInstall, losingRemove, losingSetRate, losingTransmit,
                                  losingWait,    losingDrained, nullptr,       nullptr};

std::vector<std::string> told;
void tell(const PlatformStatus& loss) { told.push_back(loss.detail); }

// The loss is said once, as the driver call in which it was found returns,
// so that it comes where it happened among the program's output; and
// before serialRemove() returns at the latest.
TEST(SerialDriver, LostLineIsToldOnceAtTheCallThatFoundIt) {
    // In the order the loop below reaches them, which the running counts depend on.
    const LosingCall calls[] = {LosingCall::transmit, LosingCall::wait, LosingCall::drained, LosingCall::remove};
    for (const LosingCall call : calls) {
        SCOPED_TRACE(static_cast<int>(call));
        serialResetDriver();
        serialUseBackend(&losingBackend);
        serialTellLineLossWith(tell);
        told.clear();
        losingCall = call;
        ASSERT_TRUE(serialInstall(DownloadSettings{}).ok());
        // Gives 1 only for the armed call. As one call is armed per round, the sums below stay at
        // 0 or 1 and mean "told by now".
        const auto toldAfter = [](LosingCall done) { return done == losingCall ? 1u : 0u; };
        serialPutByte(0x55);
        EXPECT_EQ(told.size(), toldAfter(LosingCall::transmit));
        platformWait();
        EXPECT_EQ(told.size(), toldAfter(LosingCall::transmit) + toldAfter(LosingCall::wait));
        std::uint8_t next = 0;
        uartTransmitterEmpty(next);  // the byte has left: the drained test asks the backend
        serialTransmitterDrained();
        EXPECT_EQ(told.size(), call == LosingCall::remove ? 0u : 1u);
        // A second wait, which must not add another telling when `wait` is the armed call.
        platformWait();
        serialRemove();
        // An ASSERT, since told[0] is read next.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], "vup: COM9: the line is lost");
    }
    // The callback and losingCall outlive this test, so both are cleared for whatever runs after
    // it in the same process.
    serialTellLineLossWith(nullptr);
    losingCall = LosingCall::none;
    serialResetDriver();
}

}  // namespace
}  // namespace vup::test
