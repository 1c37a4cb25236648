// The end of each image stream in virtual time: the verdict wait begins
// only once the last byte has left the line and the line's latency has
// passed, a byte from the modem before that is an in-stream status, and an
// XOFF over the last bytes is waited out (XON) or ends the run with 13 (no
// XON). Through USB adapters that hold the modem's bytes for a latency
// frame, and with the device's own XON/XOFF stopping the adapter's chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "image/image.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "support/adapter_latency.h"
#include "support/image_bytes.h"
#include "support/image_flash.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using vup::sim::ModemConfig;
using vup::sim::StreamChoice;

const std::size_t loaderLength = imageBytes(loaderImage).size();
const std::size_t modemCodeLength = imageBytes(modemCodeImage).size();

// Pinned: the reproductions below count back from the streams' own ends.
TEST(StreamEnd, StreamLengthsAreThoseOfTheEmbeddedImages) {
    EXPECT_EQ(loaderLength, 6187u);
    EXPECT_EQ(modemCodeLength, 319914u);
}

// The reference modem at 115,200 bps, with one more trick: at the first
// byte of the chosen stream that arrives once the PC has queued the whole
// stream and no more than `waitingAtMost` bytes still wait in txRing, an
// XOFF reaches the PC, and an XON `xonDelay` later.
class ModemWithLateXoff : public ModemFarEnd {
public:
    ModemWithLateXoff(const ModemConfig& config, std::uint8_t command, std::size_t length, std::uint16_t waitingAtMost,
                      SimTime xonDelay)
        : ModemFarEnd(config), command(command), length(length), waitingAtMost(waitingAtMost), xonDelay(xonDelay) {}

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        ModemFarEnd::receive(byte, pcBaud, now);
        if (fired || model().streamCommand != command) return;
        // The byte after this one is already on the line.
        const std::size_t queued = model().streamBytes + 1 + serialTxWaiting();
        if (queued < length || serialTxWaiting() > waitingAtMost) return;
        fired = true;
        lineAddNoise(now, xoffByte);
        lineAddNoise(now + xonDelay, xonByte);
    }

    bool fired = false;

private:
    std::uint8_t command;
    std::size_t length;
    std::uint16_t waitingAtMost;
    SimTime xonDelay;
};

ModemConfig modemAt115200() {
    ModemConfig config;
    config.commandRate = 115200;
    return config;
}

bool calculatingShown(const std::string& output, std::uint8_t command) {
    return output.find(command == 2 ? "  Transmitting Loader...\n\x1b[?25l  Modem Calculating CRC...\n"
                                    : "\n  Modem Calculating CRC...\n") != std::string::npos;
}

TEST(StreamEnd, ByteFromTheModemBeforeTheLastByteHasLeftIsAnInStreamStatus) {
    struct Case {
        const char* name;
        StreamChoice stream;
        std::uint32_t afterByte;
        std::uint8_t status;
        int exitCode;
    };
    const auto fromEnd = [](std::size_t length, std::size_t back) { return static_cast<std::uint32_t>(length - back); };
    const Case cases[] = {
        {"14h with 14 modem-code bytes to go", StreamChoice::modemCode, 319900, 0x14, 31},
        {"14h with 23 modem-code bytes to go", StreamChoice::modemCode, fromEnd(modemCodeLength, 23), 0x14, 31},
        {"14h with one modem-code byte to go", StreamChoice::modemCode, fromEnd(modemCodeLength, 1), 0x14, 31},
        {"14h with five loader bytes to go", StreamChoice::loader, fromEnd(loaderLength, 5), 0x14, 31},
        {"00h with one loader byte to go", StreamChoice::loader, fromEnd(loaderLength, 1), 0x00, 31},
        {"19h (bad CRC) with three modem-code bytes to go keeps its code", StreamChoice::modemCode,
         fromEnd(modemCodeLength, 3), 0x19, 25},
        {"18h (bad line checksum) with ten loader bytes to go keeps its code", StreamChoice::loader,
         fromEnd(loaderLength, 10), 0x18, 24},
        {"41h with two loader bytes to go", StreamChoice::loader, fromEnd(loaderLength, 2), 0x41, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemConfig config = modemAt115200();
        config.statusAfter = {true, c.afterByte, c.stream};
        config.statusAfterByte = c.status;
        ModemFarEnd modem(config);
        VirtualFixture fixture(modem);

        EXPECT_EQ(runProgram({"/P", "/B=115200"}), c.exitCode);
        EXPECT_FALSE(vup::sim::modemWholeGoodDownload(modem.model()));
        // The verdict wait never began.
        EXPECT_FALSE(calculatingShown(fixture.output(), c.stream == StreamChoice::loader ? 2 : 4)) << fixture.output();
    }
}

TEST(StreamEnd, XoffOverTheLastBytesIsWaitedOutUntilXon) {
    struct Case {
        const char* name;
        std::uint8_t command;
        std::uint16_t waitingAtMost;
        SimTime xonDelay;
    };
    // In virtual time the loader's last bytes are queued after its last
    // throttled wait, as they may be for either stream on a real line;
    // the modem code's end in a throttled wait, which restarts by itself.
    // Longer than a tick, shorter than the modem's 2 s gap time-out.
    const SimTime hold = 300 * millisecondNs;
    const Case cases[] = {
        {"loader, all queued, up to ten waiting", 2, 10, hold},
        {"loader, all queued, two waiting", 2, 2, hold},
        {"loader, all queued, none waiting", 2, 0, hold},
        {"modem code, all queued, none waiting", 4, 0, hold},
        // The verdict and the reset pause come and go under the XOFF; the
        // XON comes while the next handshake waits for its acknowledgement.
        {"loader's end, XON during the next handshake", 2, 0, 5 * secondNs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemWithLateXoff modem(modemAt115200(), c.command, c.command == 2 ? loaderLength : modemCodeLength,
                                c.waitingAtMost, c.xonDelay);
        VirtualFixture fixture(modem);

        EXPECT_EQ(runProgram({"/Q", "/B=115200"}), 0);
        EXPECT_TRUE(modem.fired);
        EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
    }
}

TEST(StreamEnd, XoffOverTheLastBytesWithoutXonEndsWith13AndNoVerdictWait) {
    for (const StreamChoice stream : {StreamChoice::loader, StreamChoice::modemCode}) {
        const bool loader = stream == StreamChoice::loader;
        SCOPED_TRACE(loader ? "loader" : "modem code");
        ModemConfig config = modemAt115200();
        // The modem holds XOFF for good and so never times out the gap itself.
        config.xoffForever = {true, static_cast<std::uint32_t>((loader ? loaderLength : modemCodeLength) - 6), stream};
        ModemFarEnd modem(config);
        VirtualFixture fixture(modem);

        EXPECT_EQ(runProgram({"/P", "/B=115200"}), 13);
        EXPECT_FALSE(calculatingShown(fixture.output(), loader ? 2 : 4)) << fixture.output();
        EXPECT_FALSE(serialInstalled());
    }
}

vup::sim::AdapterProfile profileNamed(const char* name) {
    vup::sim::AdapterProfile profile;
    EXPECT_TRUE(vup::sim::adapterProfileNamed(name, profile)) << name;
    return profile;
}

// The adapter between the modem and the PC, with the latency the backend
// learns for it (an FTDI adapter whose latency timer stayed at 16 ms).
void useAdapter(const char* name, SimTime frame, SimTime phase, std::uint32_t baud) {
    vup::sim::AdapterProfile profile = profileNamed(name);
    if (frame >= 0) profile.frame = frame;
    const int timerMs = static_cast<int>((profile.frame + millisecondNs - 1) / millisecondNs);
    lineUseAdapter(profile, knownAdapterLatencyNs(profile, timerMs, lineBytesNs(1, baud)), phase);
}

bool flashIsModemCode(const ModemFarEnd& modem) {
    static const std::vector<vup::sim::FlashByte> expected = imageFlashContent(modemCodeImage);
    return vup::sim::modemWholeGoodDownload(modem.model()) &&
           vup::sim::flashContent(vup::sim::modemFlash(modem.model())) == expected;
}

// A byte the modem sends before it has the whole image reaches the PC up to
// a latency frame late, well after the line itself is quiet: it is still
// an in-stream status, never the verdict. Where the frame ends is chance,
// so each case runs at several phases.
TEST(StreamEnd, ByteFromTheModemHeldByTheAdapterIsStillAnInStreamStatus) {
    struct Case {
        const char* name;
        StreamChoice stream;
        std::size_t fromEnd;
        std::uint8_t status;
        int exitCode;
    };
    const Case cases[] = {
        {"14h with 14 modem-code bytes to go", StreamChoice::modemCode, 14, 0x14, 31},
        {"14h with 10 loader bytes to go", StreamChoice::loader, 10, 0x14, 31},
        {"14h with one modem-code byte to go", StreamChoice::modemCode, 1, 0x14, 31},
        {"00h with 20 loader bytes to go", StreamChoice::loader, 20, 0x00, 31},
        {"19h with 5 modem-code bytes to go keeps its code", StreamChoice::modemCode, 5, 0x19, 25},
    };
    for (const Case& c : cases) {
        for (const SimTime phase : {SimTime{0}, 3 * millisecondNs, 9 * millisecondNs, 15 * millisecondNs}) {
            SCOPED_TRACE(std::string(c.name) + ", frame ending " + std::to_string(phase / millisecondNs) + " ms in");
            const bool loader = c.stream == StreamChoice::loader;
            ModemConfig config = modemAt115200();
            config.statusAfter = {
                true, static_cast<std::uint32_t>((loader ? loaderLength : modemCodeLength) - c.fromEnd), c.stream};
            config.statusAfterByte = c.status;
            ModemFarEnd modem(config);
            VirtualFixture fixture(modem);
            useAdapter("ftdi", 16 * millisecondNs, phase, 115200);

            EXPECT_EQ(runProgram({"/P", "/B=115200"}), c.exitCode);
            EXPECT_FALSE(vup::sim::modemWholeGoodDownload(modem.model()));
            EXPECT_FALSE(calculatingShown(fixture.output(), loader ? 2 : 4)) << fixture.output();
        }
    }
}

// Through every profile: a plain download, and downloads that the modem
// paces by XOFF because its flash is slower than the line. With the
// device's XON/XOFF on, the chip stops at the XOFF, so the modem's buffer
// never overflows however late the PC hears of it.
TEST(StreamEnd, DownloadsThroughEachAdapterAreExact) {
    struct Case {
        std::uint32_t baud;
        std::uint32_t programmingRate;
    };
    const Case cases[] = {{115200, 40000}, {115200, 4000}, {57600, 1500}};
    for (const vup::sim::AdapterProfile& profile : vup::sim::adapterProfiles()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(profile.name) + " at " + std::to_string(c.baud) + ", flash " +
                         std::to_string(c.programmingRate) + " bytes/s");
            ModemConfig config;
            config.commandRate = c.baud;
            config.programmingRate = c.programmingRate;
            ModemFarEnd modem(config);
            VirtualFixture fixture(modem);
            useAdapter(profile.name, -1, 0, c.baud);

            EXPECT_EQ(runProgram({"/Q", std::string("/B=") + std::to_string(c.baud)}), 0);
            EXPECT_TRUE(flashIsModemCode(modem));
            EXPECT_EQ(vup::sim::modemFlash(modem.model()).writtenCount, imageFlashContent(modemCodeImage).size());
        }
    }
}

// A stray 13h just after the loader's last byte (line noise, or an XOFF
// the modem never lifted) holds the PC's transmitter; the modem then
// restarts, and the next handshake must not be held by it.
TEST(StreamEnd, XoffLeftOverFromTheLoaderDoesNotHoldTheNextHandshake) {
    for (const char* adapter : {"none", "ftdi", "uart16550"}) {
        SCOPED_TRACE(adapter);
        ModemConfig config = modemAt115200();
        vup::sim::LineNoise noise;
        noise.trigger = vup::sim::NoiseTrigger::afterStreamByte;
        noise.afterByte = static_cast<std::uint32_t>(loaderLength);
        noise.stream = StreamChoice::loader;
        noise.bytes = {xoffByte};
        config.noise.push_back(noise);
        ModemFarEnd modem(config);
        VirtualFixture fixture(modem);
        useAdapter(adapter, -1, 0, 115200);

        EXPECT_EQ(runProgram({"/Q", "/B=115200"}), 0);
        EXPECT_TRUE(flashIsModemCode(modem));
    }
}

}  // namespace
}  // namespace vup::test
