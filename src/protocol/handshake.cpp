#include "protocol/handshake.h"

#include <algorithm>

#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/wait_for.h"

namespace vup {

std::int16_t platformOk = 0;
std::int16_t countryOk = 0;

namespace {

HandshakeHeard heard;

// A position the modem never sent before the time ran out. It equals no
// accepted platform or country and is not zero; and an identification cut
// short is never accepted, even when only the unexamined last byte is missing.
constexpr std::int16_t notReceived = -1;

// The five identification bytes in the order they arrive: the
// acknowledgement, then country, platform, a byte that must be zero and
// one that is not examined.
struct ModemId {
    std::int16_t positions[5] = {notReceived, notReceived, notReceived, notReceived, notReceived};
    int received = 0;
};

constexpr int countryPosition = 1;
constexpr int platformPosition = 2;
constexpr int zeroPosition = 3;

// A lost line ends every wait of the handshake as its time-out would; the
// handshake then fails.
bool timedOut() { return timeoutTimer.load() == 0 || serialLineLost(); }

bool isAck(std::uint8_t byte) { return std::find(ackBytes.begin(), ackBytes.end(), byte) != ackBytes.end(); }

// Every wait of the handshake kicks the transmitter: an XOFF still in force
// from the stream before would otherwise hold what it queues for good.

// The next byte, unless the handshake's time runs out (or the line is lost) first.
Found awaitHandshakeByte() { return waitFor({lookTimeUp(timeoutTimer), lookLineLost, lookByte, kickTransmitter}); }

// Bytes that do not acknowledge are dropped, those already waiting when
// the handshake began included.
void awaitAck(ModemId& id) {
    for (;;) {
        const Found found = awaitHandshakeByte();
        if (found.look != lookByte) return;
        if (isAck(found.byte)) {
            id.positions[id.received++] = found.byte;
            heard.acknowledged = true;
            return;
        }
        ++heard.bytesBeforeAck;
    }
}

// True when the first byte after the switch to the echo rate is the probe
// and came while time was left.
bool exchangeProbe() {
    const std::uint8_t userDivisor = serialDivisor();
    serialSetRate(probeDivisor);
    serialPutByte(probeByte);

    // What arrives while the probe leaves was framed at the probe rate:
    // nothing in it can be the echo.
    pauseTimer.store(probePauseTicks);
    while (waitFor({lookTimeUp(pauseTimer), lookLineLost, lookByte, kickTransmitter}).look == lookByte) {
        ++heard.bytesInProbePause;
    }

    serialSetRate(echoDivisor);
    const Found found = awaitHandshakeByte();
    const bool gotEcho = found.look == lookByte;
    const std::uint8_t echo = found.byte;
    // An echo taken in the instant the time ran out counts as missing.
    heard.echoCame = gotEcho && !timedOut();
    heard.echo = echo;
    const bool echoOk = heard.echoCame && echo == probeByte;
    serialSetRate(userDivisor);
    return echoOk;
}

void readIdentification(ModemId& id) {
    while (id.received < 5) {
        const Found found = awaitHandshakeByte();
        if (found.look != lookByte) return;
        id.positions[id.received++] = found.byte;
    }
}

template <std::size_t N>
bool listed(const std::uint16_t (&list)[N], std::int16_t value) {
    return value != notReceived && std::find(std::begin(list), std::end(list), value) != std::end(list);
}

void recordCompatibility(const ModemId& id) {
    if (listed(acceptedPlatforms, id.positions[platformPosition])) platformOk = 1;
    const std::int16_t country = id.positions[countryPosition];
    if (country == preferredCountry || listed(acceptedCountries, country)) countryOk = 1;
}

// The handshake proper; handshake() notes its result.
ResultCode converse(std::uint16_t command, std::uint16_t variant) {
    const std::uint32_t heldUpAtStart = holdUpMark();
    timeoutTimer.store(handshakeTicks);
    for (const std::uint8_t byte : wakeSequence) serialPutByte(byte);

    ModemId id;
    // A missing acknowledgement is not a return of its own: the probe still
    // goes out and its echo wait, with no time left, fails.
    awaitAck(id);
    if (!exchangeProbe()) {
        // A failed probe ends only when the handshake time is over, so the
        // modem's own waits have run out too before anything else is sent.
        waitFor({lookTimeUp(timeoutTimer), lookLineLost, kickTransmitter});
        // A handshake the machine held up failed for that reason, and says so.
        blameHoldUpSince(heldUpAtStart, RunPhase::lookForModem);
        return HandshakeFailed;
    }
    readIdentification(id);
    heard.identificationBytes = id.received > 0 ? id.received - 1 : 0;
    if (id.received > zeroPosition) heard.zeroPositionByte = static_cast<std::uint8_t>(id.positions[zeroPosition]);
    // Nothing sent now would reach the modem.
    if (serialLineLost()) return LineLost;
    recordCompatibility(id);

    const bool complete = id.received == 5;
    if (platformOk == 1 && countryOk == 1 && complete && id.positions[zeroPosition] == 0) {
        serialPutByte(static_cast<std::uint8_t>(command & 0xFF));
        const auto& guard = variant == modemCodeVariant ? secondGuardPair : firstGuardPair;
        serialPutByte(guard[0]);
        serialPutByte(guard[1]);
        return HandshakeComplete;
    }
    serialPutByte(rejectByte);
    // Not the modem's refusal when the program was held up: the answers
    // may have come at a rate the line had not yet been set back to.
    if (blameHoldUpSince(heldUpAtStart, RunPhase::lookForModem)) return HandshakeFailed;
    if (platformOk == 0) return PlatformNotCompatible;
    if (countryOk == 0) return CountryNotCompatible;
    return HandshakeFailed;
}

}  // namespace

ResultCode handshake(std::uint16_t command, std::uint16_t variant) {
    heard = HandshakeHeard{};
    heard.command = command;
    heard.result = converse(command, variant);
    return heard.result;
}

const HandshakeHeard& lastHandshakeHeard() { return heard; }

void resetHandshakeFlags() {
    platformOk = 0;
    countryOk = 0;
    heard = HandshakeHeard{};
}

std::uint32_t holdUpMark() { return serialLongHoldUps(); }

bool blameHoldUpSince(std::uint32_t mark, RunPhase during) {
    if (serialLongHoldUps() == mark) return false;
    noteHeldUp(during, serialLastLongHoldUpNs());
    return true;
}

}  // namespace vup
