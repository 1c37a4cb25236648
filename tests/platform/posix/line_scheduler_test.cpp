// The POSIX line's scheduler, in virtual time, on a model of each driver
// (support/driver_line.h) with the modem's receive buffer at the far end,
// and the main line's late wakes and hold-ups drawn from seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "seam/serial_backend.h"
#include "seam/xoff_choice.h"
#include "support/driver_line.h"

namespace vup {
namespace {

using test::DriverKind;
using test::DriverLineFigures;
using test::DriverLineOptions;

std::vector<std::uint8_t> streamBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

class LineScheduler : public testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        serialResetDriver();
        resetTimers();
        serialUseBackend(test::driverLineBackend());
    }
    void TearDown() override {
        serialRemove();
        serialResetDriver();
        resetTimers();
        resetSettings();
    }

    // A flow-controlled stream through the model, as the block sender
    // queues it, up to its drained end; the figures of the run.
    DriverLineFigures stream(const DriverLineOptions& options, std::size_t count, std::uint8_t divisor = 1) {
        test::driverLineReset(options);
        downloadSettings.divisor = divisor;
        EXPECT_TRUE(serialInstall(downloadSettings).ok());
        serialEnableXonXoff();
        const std::vector<std::uint8_t> bytes = streamBytes(count);
        std::size_t next = 0;
        // Now and then the sender lets txRing run empty (a block's end),
        // as the protocol does between its records.
        std::size_t waits = 0;
        // The line's time of the whole stream ten times over at most.
        const std::int64_t sendLimit = 10 * static_cast<std::int64_t>(count) * byteTimeNs(divisor) + 2000000000;
        while (next < bytes.size() && test::driverLineNow() < sendLimit) {
            const bool pause = options.scheduleSeed != 0 && (++waits % 7) == 0 && serialTxWaiting() > 0;
            while (!pause && next < bytes.size() && serialTxWaiting() <= transmitPacingLimit)
                serialQueueByte(bytes[next++]);
            serialKick();
            platformWait();
        }
        // The line's time of the whole stream ten times over at most.
        const std::int64_t limit = test::driverLineNow() + 10 * static_cast<std::int64_t>(count) * byteTimeNs(divisor) +
                                   2000000000;
        EXPECT_EQ(next, bytes.size()) << "sent by " << test::driverLineNow();
        while (!serialTransmitterDrained() && test::driverLineNow() < limit) {
            serialKick();
            platformWait();
        }
        EXPECT_TRUE(serialTransmitterDrained()) << "drained by " << test::driverLineNow();
        receivedAtDrain = test::driverLineReceived().size();
        const DriverLineFigures figures = test::driverLineFigures();
        drainedAt = test::driverLineNow();
        serialRemove();
        received = test::driverLineReceived();
        sent = bytes;
        return figures;
    }

    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
    std::int64_t drainedAt = 0;
    std::size_t receivedAtDrain = 0;  // bytes the modem had when the line said drained
};

constexpr DriverKind everyDriver[] = {DriverKind::pseudoTerminal, DriverKind::uart8250, DriverKind::uart8250Dma,
                                      DriverKind::chipStops, DriverKind::nothingStops};

// At 4,000 bytes a second into the flash against 11,520 on the line, about
// thirty XOFF/XON pairs in 40,000 bytes, with late wakes and hold-ups
// drawn from each seed (and on a pseudo-terminal n_tty's worker late to
// act on the XOFF and the XON): exact on every driver, with who acts on
// XOFF as the backend decides it. The account of what waits ahead of the line never
// runs ahead of it: nothing the device holds is more than a FIFO behind
// the wire (the chip's own buffer aside, which it stops itself).
TEST_F(LineScheduler, FlowControlledStreamsAreExactOnEveryDriverHoweverTheMainLineIsLate) {
    for (const DriverKind kind : everyDriver) {
        for (const std::uint64_t seed : {0u, 1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(std::string(test::driverKindName(kind)) + " seed " + std::to_string(seed));
            DriverLineOptions options;
            options.kind = kind;
            options.actor = test::xoffActorFor(kind);
            options.scheduleSeed = seed;
            const DriverLineFigures figures = stream(options, 40000);
            EXPECT_EQ(figures.lost, 0u);
            EXPECT_EQ(received, sent);
            EXPECT_GT(figures.xoffs, 20u);
            // A FIFO, and where the 8250 took a FIFO into its ring during
            // a hold, that one too.
            if (kind != DriverKind::chipStops) {
                EXPECT_LE(figures.mostUnstarted, kind == DriverKind::uart8250 ? 32 : 16);
            }
            // The modem's room after its XOFF is 64; where the program
            // stops itself, at most a FIFO and the byte on the wire follow
            // the XOFF, and the one that met it on the way back, and what
            // the line's time brings while an adapter holds the XOFF.
            const std::int64_t heldByAdapter =
                kind == DriverKind::nothingStops ? options.usbLatencyNs / byteTimeNs(1) + 1 : 0;
            EXPECT_LE(figures.mostAfterXoff, options.actor == XoffActor::program ? 18 + heldByAdapter : 64);
        }
    }
}

// Where the program stops itself at the modem's XOFF, it looks at the
// input before each byte goes: at 9,600 a FIFO's line time (17 ms) is
// shorter than a tick, so a look a tick old would let some fifty bytes
// follow the XOFF. At most the FIFO, the byte on the wire and the one that
// met the XOFF on its way.
TEST_F(LineScheduler, AtNineThousandSixHundredTheXoffIsHeardBeforeTheNextByteGoes) {
    for (const DriverKind kind : {DriverKind::pseudoTerminal, DriverKind::uart8250Dma}) {
        for (const std::uint64_t seed : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::string(test::driverKindName(kind)) + " seed " + std::to_string(seed));
            DriverLineOptions options;
            options.kind = kind;
            options.actor = XoffActor::program;
            options.programmingBytesPerSecond = 600;  // against 960 on the line
            options.scheduleSeed = seed;
            const DriverLineFigures figures = stream(options, 12000, 12);
            EXPECT_EQ(received, sent);
            EXPECT_GT(figures.xoffs, 3u);
            EXPECT_LE(figures.mostAfterXoff, 18);
        }
    }
}

// A new rate is set only once the last byte at the old one has had its
// line time and 2 ms more: a UART changed while its shift register still
// sends garbles that byte. Streams that change rate between their blocks,
// as the protocol does between its phases, on every driver.
TEST_F(LineScheduler, ARateChangeWaitsForTheLastBytesLineTimeAndItsSlack) {
    for (const DriverKind kind : everyDriver) {
        for (const std::uint64_t seed : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::string(test::driverKindName(kind)) + " seed " + std::to_string(seed));
            DriverLineOptions options;
            options.kind = kind;
            options.actor = test::xoffActorFor(kind);
            options.programmingBytesPerSecond = 40000;
            options.scheduleSeed = seed;
            test::driverLineReset(options);
            downloadSettings.divisor = 1;
            ASSERT_TRUE(serialInstall(downloadSettings).ok());
            const std::vector<std::uint8_t> bytes = streamBytes(400);
            std::size_t next = 0;
            for (const std::uint8_t divisor : {std::uint8_t{1}, std::uint8_t{12}, std::uint8_t{2}, std::uint8_t{6},
                                               std::uint8_t{1}}) {
                serialSetRate(divisor);
                for (int i = 0; i < 80; ++i) serialQueueByte(bytes[next++]);
                serialKick();
                while (serialTxWaiting() > 0) platformWait();
            }
            while (!serialTransmitterDrained()) {
                serialKick();
                platformWait();
            }
            const DriverLineFigures figures = test::driverLineFigures();
            serialRemove();
            EXPECT_EQ(test::driverLineReceived(), bytes);
            EXPECT_EQ(figures.rateChangesTooSoon, 0);
        }
    }
}

// The driver models are honest: where nothing below acts on the XOFF
// (ch341, cdc_acm), IXON forced on loses bytes at the modem.
TEST_F(LineScheduler, WithIxonForcedOnADriverThatDoesNothingOverflowsTheModem) {
    DriverLineOptions options;
    options.kind = DriverKind::nothingStops;
    options.actor = XoffActor::chip;
    const DriverLineFigures figures = stream(options, 20000);
    EXPECT_GT(figures.lost, 0u);
    EXPECT_EQ(figures.xoffs, 1u) << "the XOFF vanished and the modem never got down to its XON";
}

// A chip that stops itself holds the stream's last bytes through the
// modem's XOFFs, where the program cannot see them: at 57,600 with the
// modem's flash at 3,000 bytes a second, the line's time of what was
// queued has long passed when they go. "Drained" waits for the chip's
// report however long the hold: said early, a status byte the modem sent
// before the end would be taken for its verdict.
TEST_F(LineScheduler, AChipHoldingTheLastBytesThroughAnXoffIsNotDrainedUntilTheyHaveGone) {
    for (const std::size_t count : {3000u, 5000u, 7000u, 9000u}) {
        for (const std::uint64_t seed : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::to_string(count) + " bytes, seed " + std::to_string(seed));
            DriverLineOptions options;
            options.kind = DriverKind::chipStops;
            options.actor = XoffActor::chip;
            options.programmingBytesPerSecond = 3000;
            options.scheduleSeed = seed;
            const DriverLineFigures figures = stream(options, count, 2);
            EXPECT_GT(figures.xoffs, 0u);
            EXPECT_EQ(receivedAtDrain, count);
            EXPECT_EQ(received, sent);
            EXPECT_FALSE(test::driverLineScheduler().notes.transmitterEmptyNotBelieved);
        }
    }
}

// A chip whose status packets never say "transmitter empty" (QEMU's
// FT232B, a clone) is found out at install, with nothing written: its
// report is not used, and as nothing would tell when the chip has sent
// what it held through an XOFF, it is not left the XOFF: the program
// keeps XON/XOFF itself. The download is exact; the choice says why.
TEST_F(LineScheduler, AChipWhoseReportNeverSaysEmptyIsFoundAtInstallAndNotLeftTheXoff) {
    xoffChoiceForget();
    DriverLineOptions options;
    options.kind = DriverKind::chipStops;
    options.actor = XoffActor::chip;
    options.transmitterEmptyNeverSays = true;
    options.programmingBytesPerSecond = 4000;
    const DriverLineFigures figures = stream(options, 20000);
    EXPECT_EQ(received, sent);
    EXPECT_GT(figures.xoffs, 3u);
    EXPECT_LE(figures.mostAfterXoff, 18 + options.usbLatencyNs / byteTimeNs(1) + 1);
    const auto& scheduler = test::driverLineScheduler();
    EXPECT_FALSE(scheduler.setup.transmitterEmptyKnown);
    EXPECT_EQ(scheduler.setup.xoffActor, XoffActor::program);
    const XoffChoice choice = xoffChoiceInForce();
    EXPECT_EQ(choice.actor, XoffActor::program);
    EXPECT_NE(choice.why.find("never said empty with nothing sent"), std::string::npos) << choice.why;
    EXPECT_TRUE(serialLineNotes().empty());
    xoffChoiceForget();
}

// A report that worked at install and then stops coming (a firmware
// fault), where the program stops at the XOFF itself: it is waited for no
// longer than the line time of what was queued and the line's latency;
// the account decides the end of the stream and a note says so, once. A
// report that keeps working: no note.
TEST_F(LineScheduler, ATransmitterEmptyThatStopsComingDecidesNothingAndIsNotedOnce) {
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "stops saying empty" : "says empty");
        DriverLineOptions options;
        options.kind = DriverKind::chipStops;
        options.actor = XoffActor::program;
        options.transmitterEmptyStopsOnceWritten = stops;
        options.programmingBytesPerSecond = 40000;
        stream(options, 2000);
        EXPECT_EQ(received, sent);
        const auto& scheduler = test::driverLineScheduler();
        EXPECT_TRUE(scheduler.setup.transmitterEmptyKnown);
        EXPECT_EQ(scheduler.notes.transmitterEmptyNotBelieved, stops);
        // Told to the user once, with the device's name.
        const std::vector<std::string>& notes = serialLineNotes();
        ASSERT_EQ(notes.size(), stops ? 1u : 0u);
        if (stops) {
            EXPECT_TRUE(notes.front().starts_with("model: its transmitter-empty report")) << notes.front();
        }
        // Drained no later than the account's moment and the latency once more.
        const std::int64_t bound = scheduler.account.lineFreeAtNs + byteTimeNs(1) + 2 * rateChangeSlackNs +
                                   2 * (scheduler.setup.latency.toDeviceNs + scheduler.setup.latency.fromDeviceNs) +
                                   2 * scheduler.setup.latency.fromDeviceNs;
        EXPECT_LE(drainedAt, bound);
    }
}

}  // namespace
}  // namespace vup
