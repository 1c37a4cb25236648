// The block sender in virtual time: pacing, the results of bytes from the
// modem in either path, the drain time-out in exact ticks, and the
// progress marks.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "control/download_screen.h"
#include "image/image.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/block_sender.h"
#include "protocol/handshake.h"
#include "seam/test_hooks.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t userBaud = 57600;
const std::string fullBlock = "\xE2\x96\x88";  // DBh as the console writes it

// A small image of three chunks of uneven length, read as one stream.
struct SmallImage {
    Bytes bytes;
    ImageChunk chunks[3];
    Image image;

    SmallImage() : bytes(300) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        chunks[0] = {bytes.data(), 17};
        chunks[1] = {bytes.data() + 17, 1};
        chunks[2] = {bytes.data() + 18, static_cast<std::uint16_t>(bytes.size() - 18)};
        image = {chunks, 3};
    }
};

std::size_t countMarks(const std::string& output) {
    std::size_t count = 0;
    for (std::size_t at = output.find(fullBlock); at != std::string::npos; at = output.find(fullBlock, at + 1)) {
        ++count;
    }
    return count;
}

// Records, for each byte it hears, how many bytes the PC had queued by then
// and how many marks were on the screen.
class CountingModem : public FarEnd {
public:
    explicit CountingModem(const std::string& output) : screen(output) {}

    void receive(std::uint8_t, std::uint32_t, SimTime) override {
        ++heard;
        queuedWhenHeard.push_back(heard + serialTxWaiting());
        marksWhenHeard.push_back(countMarks(screen));
        maxWaiting = std::max<std::size_t>(maxWaiting, serialTxWaiting());
    }
    void advance(SimTime) override {}
    SimTime nextEventTime() const override { return simNever; }
    bool takeOutput(SimTime, std::uint8_t&, std::uint32_t&) override { return false; }

    const std::string& screen;
    std::size_t heard = 0;
    std::size_t maxWaiting = 0;
    std::vector<std::size_t> queuedWhenHeard;
    std::vector<std::size_t> marksWhenHeard;
};

TEST(BlockSender, SilentModemGetsTheWholeStreamInOrderAndNoMoreThanElevenWait) {
    SmallImage small;
    ScriptedPeer peer;
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());

    EXPECT_EQ(sendImage(small.image), 0);
    // It returned once the last byte had left the line.
    EXPECT_EQ(serialTxWaiting(), 0);
    EXPECT_EQ(peer.heardValues(), small.bytes);
    // Back to back at the line rate: the pacing leaves no gaps.
    EXPECT_EQ(peer.heard().back().at, lineBytesNs(static_cast<std::int64_t>(small.bytes.size()), userBaud));
}

TEST(BlockSender, AtMostElevenBytesWaitAtAnyMoment) {
    std::string screen;
    CountingModem modem(screen);
    SmallImage small;
    VirtualFixture fixture(modem);
    ASSERT_TRUE(fixture.install());

    EXPECT_EQ(sendImage(small.image), 0);
    EXPECT_EQ(modem.maxWaiting, 11u);
}

TEST(BlockSender, ByteFromTheModemInTheNormalPath) {
    // In virtual time the line moves only while the sender waits, so a byte
    // that is already waiting is the one the normal path finds: after the
    // first byte has been queued.
    struct Case {
        std::uint8_t received;
        ResultCode expected;
    };
    const Case cases[] = {
        {24, BadLineChecksum}, {25, BadCrc},           {26, InterGapTimeout},
        {27, BlockEraseError}, {28, WriteError},       {29, BadProgrammingVoltage},
        {23, UnknownMessage},  {30, UnknownMessage},   {20, UnknownMessage},
        {0, UnknownMessage},   {0x80, UnknownMessage}, {0xFF, UnknownMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.received));
        SmallImage small;
        ScriptedPeer peer;
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        uartReceivedByte(c.received);

        EXPECT_EQ(sendImage(small.image), c.expected);
        fixture.runFor(10 * millisecondNs);
        EXPECT_EQ(peer.heardValues(), Bytes{small.bytes[0]});  // nothing is sent after it
        EXPECT_EQ(serialTxWaiting(), 0);
    }
}

TEST(BlockSender, ByteFromTheModemWhileTheRingDrains) {
    struct Case {
        std::uint8_t received;
        ResultCode expected;
    };
    const Case cases[] = {
        {24, 24},
        {29, 29},
        {0x41, 0x41},
        {0x15, 0x15},
        {0x80, 0x80},
        {0xFF, 0xFF},
        // These two would read as a finished stream and as a successful
        // download, with part of the image never sent.
        {0x00, UnknownMessage},
        {0x14, UnknownMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.received));
        SmallImage small;
        ScriptedPeer peer;
        // After 40 bytes have arrived; the stream is then in a drain wait.
        peer.addRule({.when = {small.bytes[39]}, .send = {c.received}, .sendBaud = userBaud, .times = 1});
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());

        EXPECT_EQ(sendImage(small.image), c.expected);
        // The rest of the image is never sent.
        fixture.runFor(10 * millisecondNs);
        EXPECT_GT(peer.heard().size(), 40u);
        EXPECT_LT(peer.heard().size(), 40u + 2 * 11u);
    }
}

TEST(BlockSender, DrainTimeoutInExactTicks) {
    // XOFF before the stream: nothing can leave, and the first drain wait
    // begins at the call.
    struct Case {
        const char* name;
        std::optional<std::int64_t> byteAtTick;  // a byte from the modem at this tick of the wait
        ResultCode expected;
        std::int64_t ticks;
    };
    const Case cases[] = {
        {"nothing arrives: 13 after 180 ticks", std::nullopt, ModemNotResponding, 180},
        {"a byte in the last tick before zero is taken", 179, 0x41, 179},
        {"a byte in the instant the time runs out is too late", 180, ModemNotResponding, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallImage small;
        ScriptedPeer peer;
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        xonXoffEnabled = true;
        uartReceivedByte(xoffByte);
        fixture.runTicks(3);  // away from the line's first moments
        const std::int64_t start = fixture.ticks();
        if (c.byteAtTick) lineAddNoise(tickDeadlineNs(start + *c.byteAtTick), 0x41);

        EXPECT_EQ(sendImage(small.image), c.expected);
        EXPECT_EQ(fixture.ticksSince(start), c.ticks);
        EXPECT_TRUE(peer.heard().empty());
        EXPECT_EQ(serialTxWaiting(), 11);
    }
}

TEST(BlockSender, XonRestartsTheTransmitterAndXoffForeverEndsIn13) {
    struct Case {
        const char* name;
        bool xon;
        ResultCode expected;
    };
    const Case cases[] = {
        {"XOFF after 100 bytes, XON half a second later", true, 0},
        {"XOFF after 100 bytes, never XON", false, ModemNotResponding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallImage small;
        ScriptedPeer peer;
        peer.addRule({.when = {small.bytes[99]}, .send = {xoffByte}, .sendBaud = userBaud});
        if (c.xon) {
            peer.addRule(
                {.when = {small.bytes[99]}, .send = {xonByte}, .sendBaud = userBaud, .delay = 500 * millisecondNs});
        }
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        xonXoffEnabled = true;

        const std::int64_t start = fixture.ticks();
        EXPECT_EQ(sendImage(small.image), c.expected);
        fixture.runFor(10 * millisecondNs);
        if (c.xon) {
            EXPECT_EQ(peer.heardValues(), small.bytes);
        } else {
            // The wait in progress when the XOFF came ran its 180 ticks.
            EXPECT_GE(fixture.ticksSince(start), 180);
            EXPECT_LE(fixture.ticksSince(start), 181);
            EXPECT_LT(peer.heard().size(), 100u + 12u);
        }
    }
}

TEST(BlockSender, FiftyMarksEachBeforeTheByteThatCompletesItsInterval) {
    std::string screen;
    CountingModem modem(screen);
    modem.queuedWhenHeard.reserve(modemCodeImageLength);
    modem.marksWhenHeard.reserve(modemCodeImageLength);
    VirtualFixture fixture(modem);
    downloadSettings.divisor = 1;
    ASSERT_TRUE(fixture.install());
    consoleCapture(&screen);

    ASSERT_EQ(sendImage(modemCodeImage), 0);
    ASSERT_TRUE(fixture.runUntil([&] { return modem.heard == modemCodeImageLength; }, 60 * secondNs));

    EXPECT_EQ(screen, [] {
        std::string marks;
        for (int i = 0; i < progressBarCells; ++i) marks += fullBlock;
        return marks;
    }());
    // Whenever byte n reached the modem, q bytes had been queued, and the
    // marks on screen were those of every interval of 6,397 bytes (the
    // protocol's figure, not the code's constant) that q had completed.
    for (std::size_t i = 0; i < modem.heard; ++i) {
        ASSERT_EQ(modem.marksWhenHeard[i], modem.queuedWhenHeard[i] / 6397) << "byte " << i + 1;
    }
}

TEST(BlockSender, NoMarksForTheLoaderNorWithVerboseOff) {
    struct Case {
        const char* name;
        const Image* image;
        std::int16_t verbosity;
        std::size_t marks;
    };
    const Case cases[] = {
        {"modem code, quiet", &modemCodeImage, 0, 0},
        {"loader, verbose", &loaderImage, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        VirtualFixture fixture(peer);
        downloadSettings.divisor = 1;
        verbose = c.verbosity;
        ASSERT_TRUE(fixture.install());

        EXPECT_EQ(sendImage(*c.image), 0);
        EXPECT_EQ(countMarks(fixture.output()), c.marks);
        EXPECT_EQ(fixture.output(), "");
    }
}

}  // namespace
}  // namespace vup::test
