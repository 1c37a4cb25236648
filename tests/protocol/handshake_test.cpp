// The handshake against a scripted modem in virtual time: what it sends at
// which rate, what it accepts, and how long a failure takes in ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/handshake.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The rates are 115200 over a divisor: 2 gives 57600, 6 gives 19200 and 12 gives 9600. One
// handshake uses all three, and a byte framed at another rate than the receiver's arrives garbled.
constexpr std::uint32_t userBaud = 57600;  // the default divisor, 2
constexpr std::uint32_t probeBaud = 19200;
constexpr std::uint32_t echoBaud = 9600;

// The modem's side of one handshake, as plain numbers. Delays count from
// the arrival of the probe.
struct ModemSide {
    Bytes beforeAck = {};                    // sent ahead of the acknowledgement
    std::optional<std::uint8_t> ack = 0x06;  // nullopt: never acknowledges
    std::uint8_t echo = 0x55;
    std::uint32_t echoRate = echoBaud;
    std::vector<SimTime> echoDelays = {150 * millisecondNs};  // one echo for each
    // Country, platform, a byte that must be zero, and one further byte whose value does not
    // matter to the result.
    Bytes identification = {0xE2, 0x0C, 0x00, 0x01};
    // This has to be later than the echo's 150 ms: until the echo is in, the PC listens at the
    // echo rate and would read these bytes, sent at the user's rate, as FFh.
    SimTime identificationDelay = 200 * millisecondNs;
    std::uint32_t rate = userBaud;
};

// Turns the plain numbers into rules for the peer: the wake sequence brings the acknowledgement 20
// ms later, and the probe brings the echoes and the identification. The rules also ask for the
// right rate, so a PC that sends either one at a wrong rate gets no answer.
void playModem(ScriptedPeer& peer, const ModemSide& side) {
    Bytes answer = side.beforeAck;
    if (side.ack) answer.push_back(*side.ack);
    const Bytes wake(wakeSequence.begin(), wakeSequence.end());
    peer.addRule(
        {.when = wake, .whenBaud = side.rate, .send = answer, .sendBaud = side.rate, .delay = 20 * millisecondNs});
    // One rule for each delay, all waiting for the same probe, so a single probe can bring several
    // echoes, or none when the list is empty.
    for (const SimTime delay : side.echoDelays) {
        peer.addRule({.when = {probeByte},
                      .whenBaud = probeBaud,
                      .send = {side.echo},
                      .sendBaud = side.echoRate,
                      .delay = delay});
    }
    peer.addRule({.when = {probeByte},
                  .whenBaud = probeBaud,
                  .send = side.identification,
                  .sendBaud = side.rate,
                  .delay = side.identificationDelay});
}

// Bytes the PC sent after the wake sequence, each with its rate.
struct SentByte {
    std::uint8_t byte;
    std::uint32_t baud;
    // Lets whole vectors be compared, so a byte sent at the wrong rate fails a test just as a
    // wrong byte does.
    bool operator==(const SentByte&) const = default;
};

// Skips as many bytes as the wake sequence has without looking at them; expectWakeSequenceFirst
// checks those. If the modem heard fewer, the result is empty.
std::vector<SentByte> sentAfterWake(const ScriptedPeer& peer) {
    std::vector<SentByte> sent;
    for (std::size_t i = wakeSequence.size(); i < peer.heard().size(); ++i) {
        sent.push_back({peer.heard()[i].sent, peer.heard()[i].baud});
    }
    return sent;
}

void expectWakeSequenceFirst(const ScriptedPeer& peer) {
    // Guards the indexing below. A fatal assertion in a helper leaves only the helper, so the
    // calling test goes on.
    ASSERT_GE(peer.heard().size(), wakeSequence.size());
    for (std::size_t i = 0; i < wakeSequence.size(); ++i) {
        EXPECT_EQ(peer.heard()[i].sent, wakeSequence[i]);
        EXPECT_EQ(peer.heard()[i].baud, userBaud);
    }
}

const SentByte probe{probeByte, probeBaud};
const SentByte reject{0x00, userBaud};

// What the modem should hear after a successful handshake: the probe at its own rate, then the
// command and its two guard bytes at the default user rate.
std::vector<SentByte> commandWith(std::uint8_t command, const std::array<std::uint8_t, 2>& guard) {
    return {probe, {command, userBaud}, {guard[0], userBaud}, {guard[1], userBaud}};
}

struct Outcome {
    ResultCode result;
    std::int64_t ticks;  // from the call to its return
};

// Ticks are taken as soon as the handshake returns, before the extra 20 ms, so the extra time does
// not count. Without that run the last bytes could still be queued and missing from what the peer
// heard; three bytes take about 3 ms even at 9600 baud.
Outcome runHandshake(VirtualFixture& fixture, std::uint16_t command, std::uint16_t variant) {
    const std::int64_t start = fixture.ticks();
    const ResultCode result = handshake(command, variant);
    const Outcome outcome{result, fixture.ticksSince(start)};
    // Lets whatever was queued reach the modem.
    fixture.runFor(20 * millisecondNs);
    return outcome;
}

// The refusals also fix the order of the checks. Platform 7 with country 5 is wrong twice and is
// reported as the platform; a wrong country comes next, and the third byte is judged only when
// both are accepted. Each refusal sends a single zero byte at the user's rate in place of the
// command and its guard pair.
TEST(Handshake, IdentificationDecidesCommandOrRefusal) {
    struct Case {
        const char* name;
        Bytes identification;  // country, platform, must-be-zero, further byte
        std::uint16_t command;
        std::uint16_t variant;
        ResultCode expected;
        std::vector<SentByte> sent;
    };
    const Case cases[] = {
        {"country E2h, platform 12, variant 1",
         {0xE2, 12, 0x00, 0x01},
         2,
         1,
         HandshakeComplete,
         commandWith(2, firstGuardPair)},
        {"same with variant 2: the second guard pair",
         {0xE2, 12, 0x00, 0x01},
         4,
         2,
         HandshakeComplete,
         commandWith(4, secondGuardPair)},
        {"variants other than 2 take the first pair",
         {0xE2, 12, 0x00, 0x01},
         4,
         7,
         HandshakeComplete,
         commandWith(4, firstGuardPair)},
        {"only the command's low byte is sent",
         {0xE2, 12, 0x00, 0x01},
         0x0102,
         1,
         HandshakeComplete,
         commandWith(2, firstGuardPair)},
        {"country 0, platform 13", {0x00, 13, 0x00, 0xFF}, 2, 1, HandshakeComplete, commandWith(2, firstGuardPair)},
        {"platform 2", {0x00, 2, 0x00, 0x00}, 2, 1, HandshakeComplete, commandWith(2, firstGuardPair)},
        {"platform 5", {0xE2, 5, 0x00, 0x42}, 2, 1, HandshakeComplete, commandWith(2, firstGuardPair)},
        {"platform 9", {0xE2, 9, 0x00, 0x13}, 2, 1, HandshakeComplete, commandWith(2, firstGuardPair)},
        {"platform 7, country 5: the platform is named",
         {0x05, 7, 0x00, 0x01},
         2,
         1,
         PlatformNotCompatible,
         {probe, reject}},
        {"platform 13, country 1", {0x01, 13, 0x00, 0x01}, 2, 1, CountryNotCompatible, {probe, reject}},
        {"platform 2, country 0, third byte 01h", {0x00, 2, 0x01, 0x01}, 2, 1, HandshakeFailed, {probe, reject}},
        {"an acknowledgement value as platform is no platform",
         {0xE2, 0x06, 0x00, 0x01},
         2,
         1,
         PlatformNotCompatible,
         {probe, reject}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        playModem(peer, {.identification = c.identification});
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());

        const Outcome outcome = runHandshake(fixture, c.command, c.variant);

        EXPECT_EQ(outcome.result, c.expected);
        // It returns once the identification is in: well inside its time.
        EXPECT_LT(outcome.ticks, 10);
        expectWakeSequenceFirst(peer);
        EXPECT_EQ(sentAfterWake(peer), c.sent);
        // The handshake passes through the probe and echo rates; both the setting and the line
        // itself must be back at the user's rate, after a refusal as well.
        EXPECT_EQ(downloadSettings.divisor, 2);
        EXPECT_EQ(linePcBaud(), userBaud);
    }
}

// The 180 ticks are shared by all the waits, so an early acknowledgement leaves the rest to the
// echo and the total stays 180. With no acknowledgement the first wait uses them all, and the two
// ticks of the pause come on top: 182. A wrong byte in place of the echo does not end the
// handshake early, and the right echo at 400 ms does not make up for the FFh bytes read before it.
TEST(Handshake, FailedProbeTakesTheWholeHandshakeTime) {
    struct Case {
        const char* name;
        ModemSide side;
        std::int64_t ticks;  // from the call to its return
    };
    const Case cases[] = {
        // The probe still goes out; then the pause; then no time is left.
        {"no acknowledgement", {.ack = std::nullopt}, 180 + 2},
        {"no echo and nothing else", {.echoDelays = {}, .identification = {}}, 180},
        {"wrong echo", {.echo = 0x54}, 180},
        {"echo framed at the probe rate arrives as FFh", {.echoRate = probeBaud}, 180},
        {"identification before the echo: FFh at the echo rate", {.echoDelays = {400 * millisecondNs}}, 180},
        {"echo inside the pause, and none after it", {.echoDelays = {20 * millisecondNs}, .identification = {}}, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        playModem(peer, c.side);
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());

        const Outcome outcome = runHandshake(fixture, 2, 1);

        EXPECT_EQ(outcome.result, HandshakeFailed);
        EXPECT_EQ(outcome.ticks, c.ticks);
        // Neither the command nor the refusal: only the probe.
        EXPECT_EQ(sentAfterWake(peer), (std::vector<SentByte>{probe}));
        // The port has to return to the user's rate on the failing path too, though nothing more
        // is sent.
        EXPECT_EQ(downloadSettings.divisor, 2);
        EXPECT_EQ(linePcBaud(), userBaud);
    }
}

// The handshake's time is 180 ticks from the call. An echo whose last bit
// comes with the 180th tick is taken as the time runs out: too late. One
// that comes a nanosecond earlier is in time, and the identification then
// finds no time left.
TEST(Handshake, EchoArrivingWithTheLastTickIsTooLate) {
    struct Case {
        const char* name;
        SimTime early;  // before the 180th tick
        ResultCode expected;
        std::vector<SentByte> sent;
    };
    // The result tells the two apart: an echo in time leads on to the identification, which is
    // missing, so the platform is refused and the zero byte goes out. An echo too late ends with
    // the probe alone.
    const Case cases[] = {
        {"with the last tick", 0, HandshakeFailed, {probe}},
        {"a nanosecond before it", 1, PlatformNotCompatible, {probe, reject}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The script sends no echo and no identification, so the echo placed by hand below is the
        // only one.
        playModem(peer, {.echoDelays = {}, .identification = {}});
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        // The handshake is called with no virtual time passing in between, so its 180 ticks count
        // from this same moment.
        const SimTime arrival = fixture.now() + tickDeadlineNs(180) - c.early;
        // sendAt takes the start of the byte, while the case is about its end; starting one byte
        // time earlier puts the last bit exactly at `arrival`.
        peer.sendAt(arrival - lineBytesNs(1, echoBaud), {probeByte}, echoBaud);

        const Outcome outcome = runHandshake(fixture, 2, 1);

        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.ticks, 180);
        EXPECT_EQ(sentAfterWake(peer), c.sent);
        // The echo came whole, at the echo rate, at the moment meant.
        const auto echo = std::find_if(lineTrace().begin(), lineTrace().end(), [](const LineTraceEntry& entry) {
            return entry.direction == LineDirection::toPc && entry.sent == probeByte;
        });
        // The search result is dereferenced below, so a missing echo has to stop the test here.
        ASSERT_NE(echo, lineTrace().end());
        EXPECT_EQ(echo->end, arrival);
        // Sent and received values agree only if the PC was at the echo rate then; otherwise the
        // late case could fail the handshake for the wrong reason.
        EXPECT_EQ(echo->arrived, probeByte);
    }
}

// While waiting for the acknowledgement the handshake drops every byte that is not one of the
// accepted values, here 06h, A5h and 5Ah, even a 55h that looks like an echo. The pause after the
// probe drops what arrives during it, so the echo at 10 ms is lost and the one at 150 ms counts.
TEST(Handshake, ThrowsAwayWhatComesBeforeTheAcknowledgementAndInThePause) {
    struct Case {
        const char* name;
        Bytes waitingBefore;  // already in the receive ring at the call
        ModemSide side;
    };
    const Case cases[] = {
        {"line noise and modem chatter before the acknowledgement",
         {},
         {.beforeAck = {0x41, 0x54, 0x00, 0x55, 0xFF, 0x15, 0x16, 0x0D, 0x0A}}},
        {"bytes left over from before the call", {0x14, 0x00, 0x55, 0xFF}, {}},
        {"an acknowledgement left over from before counts", {0x5A}, {.ack = std::nullopt}},
        {"acknowledgement A5h", {}, {.ack = 0xA5}},
        {"acknowledgement 5Ah", {}, {.ack = 0x5A}},
        {"an echo inside the pause, then the echo after it",
         {},
         {.echoDelays = {10 * millisecondNs, 150 * millisecondNs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        playModem(peer, c.side);
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        // These bytes are in the receive ring before the call and are not cleared by it. That is
        // why a 5Ah left there is taken as the acknowledgement although the modem never sends one.
        for (const std::uint8_t byte : c.waitingBefore) uartReceivedByte(byte);

        const Outcome outcome = runHandshake(fixture, 2, 1);

        EXPECT_EQ(outcome.result, HandshakeComplete);
        EXPECT_EQ(sentAfterWake(peer), commandWith(2, firstGuardPair));
    }
}

// The handshake takes exactly four identification bytes. The two sent right behind them must still
// be in the ring, in order, for whoever reads the port next.
TEST(Handshake, LeavesBytesAfterTheIdentificationForTheCaller) {
    ScriptedPeer peer;
    playModem(peer, {.identification = {0xE2, 0x0C, 0x00, 0x01, 0x15, 0x16}});
    VirtualFixture fixture(peer);
    ASSERT_TRUE(fixture.install());

    EXPECT_EQ(runHandshake(fixture, 2, 1).result, HandshakeComplete);

    std::uint8_t byte = 0;
    ASSERT_TRUE(serialGetByte(byte));
    EXPECT_EQ(byte, 0x15);
    ASSERT_TRUE(serialGetByte(byte));
    EXPECT_EQ(byte, 0x16);
}

// What is missing decides the result. Without a platform byte the platform is refused; with
// country and platform in, the missing zero byte fails the handshake. Flags set earlier let the
// first two checks pass even when nothing arrives, so the zero byte is what stops the handshake
// then.
TEST(Handshake, IdentificationCutShortIsNeverAccepted) {
    struct Case {
        const char* name;
        Bytes identification;
        bool acceptedBefore;  // a first handshake of the run accepted platform and country
        ResultCode expected;
    };
    const Case cases[] = {
        {"nothing after the echo, first handshake", {}, false, PlatformNotCompatible},
        {"country only", {0xE2}, false, PlatformNotCompatible},
        {"country and platform: the zero byte counts as missing", {0xE2, 0x0C}, false, HandshakeFailed},
        {"all but the last byte", {0xE2, 0x0C, 0x00}, false, HandshakeFailed},
        {"nothing after the echo, flags set before", {}, true, HandshakeFailed},
        {"all but the last byte, flags set before", {0xE2, 0x0C, 0x00}, true, HandshakeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        playModem(peer, {.identification = c.identification});
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        if (c.acceptedBefore) {
            // Setting the two flags by hand stands for an earlier handshake that accepted both.
            platformOk = 1;
            countryOk = 1;
        }

        const Outcome outcome = runHandshake(fixture, 2, 1);

        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.ticks, 180);  // it waited for the identification as long as there was time
        // Running out of time after a good echo still sends the refusal, unlike a failed probe,
        // which sends nothing more.
        EXPECT_EQ(sentAfterWake(peer), (std::vector<SentByte>{probe, reject}));
    }
}

// An accepted platform or country sets its flag, and a later refusal does not clear it. In the
// second case E2h is accepted beside platform 7; the next handshake brings country 5 with platform
// 12 and completes, on the country from the first and the platform from the second. The zero byte
// has no such flag and is judged afresh each time.
TEST(Handshake, FlagsOutliveTheHandshakeThatSetThem) {
    struct Case {
        const char* name;
        Bytes first;
        ResultCode firstResult;
        Bytes second;
        ResultCode secondResult;
    };
    const Case cases[] = {
        {"both accepted first: an unknown platform and country pass next",
         {0xE2, 0x0C, 0x00, 0x01},
         HandshakeComplete,
         {0x07, 99, 0x00, 0x01},
         HandshakeComplete},
        {"country accepted, platform refused; then the reverse",
         {0xE2, 0x07, 0x00, 0x01},
         PlatformNotCompatible,
         {0x05, 0x0C, 0x00, 0x01},
         HandshakeComplete},
        {"platform accepted, country refused; then an unknown platform",
         {0x05, 0x0C, 0x00, 0x01},
         CountryNotCompatible,
         {0x00, 99, 0x00, 0x01},
         HandshakeComplete},
        {"nothing accepted first: still nothing",
         {0x05, 0x07, 0x00, 0x01},
         PlatformNotCompatible,
         {0x05, 0x0C, 0x00, 0x01},
         CountryNotCompatible},
        {"flags do not excuse the zero byte",
         {0xE2, 0x0C, 0x00, 0x01},
         HandshakeComplete,
         {0xE2, 0x0C, 0x02, 0x01},
         HandshakeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer firstModem;
        playModem(firstModem, {.identification = c.first});
        VirtualFixture fixture(firstModem);
        ASSERT_TRUE(fixture.install());
        EXPECT_EQ(runHandshake(fixture, 2, 1).result, c.firstResult);

        ScriptedPeer secondModem;
        playModem(secondModem, {.identification = c.second});
        // The port is taken down before the line gets its new modem and is then installed again,
        // so the second handshake runs on a fresh line within the same fixture.
        fixture.remove();
        lineReset(&secondModem);  // the flags are program-wide and stay
        ASSERT_TRUE(fixture.install());
        // Command 4 with variant 2 here, against 2 and 1 before: the flags carry over between
        // different commands as well.
        EXPECT_EQ(runHandshake(fixture, 4, 2).result, c.secondResult);
    }
}

// The divisors give 115200, 57600, 38400, 19200 and 9600 baud. The last two are the probe and echo
// rates themselves, where a rate change that was left out would otherwise go unnoticed, so the
// other rates are needed too.
TEST(Handshake, ProbeGoesOutAtTheProbeRateAndPortComesBackAtEveryUserRate) {
    for (const std::uint8_t divisor : {1, 2, 3, 6, 12}) {
        const std::uint32_t baud = 115200 / divisor;
        SCOPED_TRACE(baud);
        ScriptedPeer peer;
        playModem(peer, {.rate = baud});
        VirtualFixture fixture(peer);
        // The divisor is set before the port is installed, so the wake sequence already goes out
        // at this rate, the one the modem's rule waits for.
        downloadSettings.divisor = divisor;
        ASSERT_TRUE(fixture.install());

        EXPECT_EQ(runHandshake(fixture, 2, 1).result, HandshakeComplete);
        EXPECT_EQ(downloadSettings.divisor, divisor);
        EXPECT_EQ(linePcBaud(), baud);
        // Ten wake bytes, the probe, the command and two guard bytes: 14. The probe is therefore
        // at index 10, and 11 to 13 are back at the user's rate.
        ASSERT_EQ(peer.heard().size(), 14u);
        EXPECT_EQ(peer.heard()[10].baud, probeBaud);
        for (std::size_t i = 11; i < 14; ++i) EXPECT_EQ(peer.heard()[i].baud, baud);
    }
}

}  // namespace
}  // namespace vup::test
