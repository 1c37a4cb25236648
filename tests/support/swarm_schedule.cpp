#include "support/swarm_schedule.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>

#include "image/image.h"
#include "pc/line_constants.h"
#include "pc/tick_timers.h"
#include "protocol/phases.h"
#include "support/adapter_latency.h"
#include "support/image_bytes.h"
#include "virtual_line.h"

namespace vup::test {

namespace {

using vup::sim::ModemConfig;
using vup::sim::StreamChoice;

// The protocol's own figures, in ticks: pinned here, not taken from the code.
constexpr std::int64_t handshakeTicks = 180;
constexpr std::int64_t drainTicks = 180;
constexpr std::int64_t verdictTicks = 108;
constexpr std::int64_t resetTicks = 23;
constexpr std::int64_t settleTicks = 12;
// The bound of the two status-byte waits is this program's own choice.
constexpr std::int64_t statusTicks = statusWaitTicks;

constexpr std::uint8_t loaderCommand = 2;
constexpr std::uint8_t modemCodeCommand = 4;
constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;

SimTime ticks(std::int64_t count) { return tickDeadlineNs(count); }

const std::uint32_t loaderLength = static_cast<std::uint32_t>(imageBytes(loaderImage).size());
const std::uint32_t modemCodeLength = static_cast<std::uint32_t>(imageBytes(modemCodeImage).size());

// splitmix64: the same numbers from a seed on every machine and library.
struct Draw {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t count) { return next() % count; }
    SimTime between(SimTime low, SimTime high) {
        return low + static_cast<SimTime>(below(static_cast<std::uint64_t>(high - low) + 1));
    }
    bool percent(int chance) { return below(100) < static_cast<std::uint64_t>(chance); }
    std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }
};

std::string hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", byte);
    return text;
}

std::string ms(SimTime ns) { return std::to_string(ns / millisecondNs) + " ms"; }

// What a byte from the modem that ends a stream gives: in the normal path
// (or while the last bytes leave) a status 24 to 29 keeps its code and
// anything else is 31; in a throttled wait the byte comes back as it is,
// save 00h and 14h. Which of the two paths the PC is in at that moment is
// the pacing's business, so both are allowed.
std::set<int> streamEndingExits(std::uint8_t byte) {
    if (byte == xon || byte == xoff) return {13};  // flow control: the stream then stalls
    const int normal = byte >= 24 && byte <= 29 ? byte : 31;
    const int draining = byte == 0 || byte == 20 ? 31 : byte;
    return {normal, draining};
}

// A byte where a status byte or a verdict belongs, once XON/XOFF is on.
std::set<int> answerExits(std::uint8_t byte, bool flowControlOn) {
    if (flowControlOn && (byte == xon || byte == xoff)) return {13};
    // 00h would read as success to the shell, and a 20 where it does not
    // belong is no success: both end as an unknown message.
    if (byte == 0 || byte == 20) return {31};
    return {byte};
}

// The handshake's result for an identification, given what earlier
// handshakes of the run accepted: 0 for accepted, else the exit code.
int identificationExit(const std::vector<std::uint8_t>& id, bool platformAccepted, bool countryAccepted) {
    const bool complete = id.size() == 4;
    if (id.size() >= 2) {
        for (const int platform : {13, 12, 2, 5, 9}) platformAccepted = platformAccepted || id[1] == platform;
    }
    if (!id.empty()) countryAccepted = countryAccepted || id[0] == 0xE2 || id[0] == 0x00;
    if (platformAccepted && countryAccepted && complete && id[2] == 0) return 0;
    if (!platformAccepted) return 16;
    if (!countryAccepted) return 18;
    return 15;
}

std::uint32_t streamLength(std::uint8_t command) { return command == loaderCommand ? loaderLength : modemCodeLength; }

// A stream offset: near the start, among the last bytes (where a stream's
// end is handed over to the verdict wait), or anywhere.
std::uint32_t offsetIn(Draw& draw, std::uint8_t command, std::uint32_t lastUsable) {
    const std::uint32_t length = std::min(streamLength(command), lastUsable);
    switch (draw.below(5)) {
    case 0: return 1 + static_cast<std::uint32_t>(draw.below(64));
    case 1:
    case 2: return length - static_cast<std::uint32_t>(draw.below(12));
    default: return 1 + static_cast<std::uint32_t>(draw.below(length));
    }
}

std::uint8_t someStream(Draw& draw) { return draw.percent(40) ? loaderCommand : modemCodeCommand; }
StreamChoice choiceOf(std::uint8_t command) {
    return command == loaderCommand ? StreamChoice::loader : StreamChoice::modemCode;
}
const char* nameOf(std::uint8_t command) { return command == loaderCommand ? "loader" : "modem code"; }

class Builder {
public:
    explicit Builder(std::uint64_t seed) : draw{seed * 0x2545F4914F6CDD1Dull + 1} { schedule.seed = seed; }

    SwarmSchedule build() {
        chooseLine();
        if (draw.percent(70)) chooseEndingFault();
        choosePerturbations();
        finish();
        // Drawn last, so that every earlier seed keeps the rest of its schedule.
        chooseAdapterAndStalls();
        return schedule;
    }

private:
    void note(std::string text) { schedule.description.push_back(std::move(text)); }
    ModemConfig& config() { return schedule.config; }

    void chooseLine() {
        static constexpr std::uint32_t rates[] = {9600, 19200, 38400, 57600, 115200};
        // The top rates more often: whole runs there are shorter in virtual time.
        rate = draw.percent(50) ? 115200 : rates[draw.below(5)];
        config().commandRate = rate;
        static constexpr std::uint32_t flashRates[] = {40000, 40000, 12000, 6000, 3000};
        config().programmingRate = flashRates[draw.below(5)];
        fastFlash = config().programmingRate >= 40000;
        verbose = draw.percent(30);
        schedule.arguments = {verbose ? "/P" : "/Q", std::string("/B=") + std::to_string(rate)};
        note(std::to_string(rate) + " bps, flash " + std::to_string(config().programmingRate) + " bytes/s, " +
             (verbose ? "verbose" : "quiet"));
    }

    void expect(std::set<int> exits, std::string what) {
        schedule.expectedExits = std::move(exits);
        ending = true;
        note(std::string("ends: ") + what);
    }

    void chooseEndingFault() {
        switch (draw.below(19)) {
        case 0:
            config().silent = true;
            expect({15}, "silent modem");
            break;
        case 1:
            config().ackByte = std::nullopt;
            expect({15}, "no acknowledgement");
            break;
        case 2: {
            std::uint8_t echo = draw.byte();
            if (echo == 0x55) echo = 0x54;
            config().echoByte = echo;
            expect({15}, std::string("echo ") + hex(echo));
            break;
        }
        case 3:
            config().echoDelay = draw.between(0, 50 * millisecondNs);
            expect({15}, std::string("echo inside the probe pause, ") + ms(config().echoDelay));
            break;
        case 4: identificationFault(); break;
        case 5:
            statusesTouched = true;
            secondStatusFault();
            break;
        case 6: {
            const std::uint8_t command = someStream(draw);
            // Not after the very last byte: that moment is the verdict's.
            const std::uint32_t after = offsetIn(draw, command, streamLength(command) - 1);
            const std::uint8_t byte = strayByte();
            config().statusAfter = {true, after, choiceOf(command)};
            config().statusAfterByte = byte;
            expect(streamEndingExits(byte),
                   std::string("status ") + hex(byte) + " after " + nameOf(command) + " byte " + std::to_string(after));
            break;
        }
        case 7: {
            const std::uint8_t command = someStream(draw);
            // The modem's XOFF takes a byte time to arrive, and the byte
            // after it may already be on the line: two more get through.
            const std::uint32_t after = offsetIn(draw, command, streamLength(command) - 3);
            config().xoffForever = {true, after, choiceOf(command)};
            flowDecides = true;
            flowFaultFromEnd = streamLength(command) - after;
            expect({13}, std::string("XOFF for good after ") + nameOf(command) + " byte " + std::to_string(after));
            break;
        }
        case 8: {
            const std::uint8_t command = someStream(draw);
            const std::uint32_t after = offsetIn(draw, command, streamLength(command) - 1);
            config().lineCut = {true, after, choiceOf(command)};
            expect({13}, std::string("line cut after ") + nameOf(command) + " byte " + std::to_string(after));
            break;
        }
        case 9:
            deviceLoss = true;  // its moment is drawn once the run's length is known
            ending = true;
            break;
        case 10: verdictFault(); break;
        case 11: lostXon(); break;
        case 12: {
            if (!fastFlash) return chooseEndingFault();
            const SimTime late = ticks(verdictTicks) + draw.between(100, 400) * millisecondNs;
            const bool loader = draw.percent(50);
            (loader ? config().loaderCheckTime : config().modemCodeCheckTime) = late;
            expect({13}, std::string(loader ? "loader" : "modem-code") + " verdict just after its time-out, check " +
                             ms(late));
            break;
        }
        case 13: {
            statusesTouched = true;
            const SimTime late = ticks(statusTicks) + draw.between(100, 400) * millisecondNs;
            const bool loader = draw.percent(50);
            (loader ? config().loaderEraseTime : config().modemCodeEraseTime) = late;
            expect({13}, std::string(loader ? "loader" : "modem-code") + " erase just after its time-out, " + ms(late));
            break;
        }
        case 14: {
            config().ackDelay = ticks(handshakeTicks) + draw.between(50, 400) * millisecondNs;
            expect({15}, std::string("acknowledgement just after the handshake's time, ") + ms(config().ackDelay));
            break;
        }
        case 15: {
            if (!fastFlash) return chooseEndingFault();
            const std::uint8_t command = someStream(draw);
            const std::uint32_t after = offsetIn(draw, command, streamLength(command) - 2);
            const SimTime hold = ticks(drainTicks) + draw.between(100, 500) * millisecondNs;
            config().gapTimeout = 30 * secondNs;  // the modem waits longer than the PC
            schedule.injections.push_back({command, after, hold});
            flowDecides = true;
            flowFaultFromEnd = streamLength(command) - after;
            expect({13}, std::string("XOFF held just past the drain bound after ") + nameOf(command) + " byte " +
                             std::to_string(after) + ", " + ms(hold));
            break;
        }
        case 16: {
            const std::uint8_t command = someStream(draw);
            const std::uint32_t after = offsetIn(draw, command, streamLength(command) - 1);
            // XON would be taken by the driver, and XOFF stall the stream
            // into the modem's own gap time-out: neither ends it by itself.
            std::uint8_t byte = strayByte();
            if (byte == xon || byte == xoff) byte = 0x41;
            vup::sim::LineNoise noise;
            noise.trigger = vup::sim::NoiseTrigger::afterStreamByte;
            noise.afterByte = after;
            noise.stream = choiceOf(command);
            noise.bytes = {byte};
            const int burst = static_cast<int>(draw.below(4));
            for (int i = 0; i < burst; ++i) {
                const std::uint8_t more = draw.byte();
                noise.bytes.push_back(more == xon || more == xoff ? 0x42 : more);
            }
            config().noise.push_back(noise);
            expect(streamEndingExits(byte), std::string("noise ") + hex(byte) + " (+" + std::to_string(burst) +
                                                ") after " + nameOf(command) + " byte " + std::to_string(after));
            break;
        }
        case 17: {
            statusesTouched = true;
            const bool loader = draw.percent(50);
            config().statusDelay = ticks(statusTicks) + draw.between(100, 400) * millisecondNs;
            if (!loader) {
                const SimTime late = config().statusDelay;
                config().statusDelay = ModemConfig{}.statusDelay;
                schedule.onceLoaderInstalled = [late](ModemConfig& c) { c.statusDelay = late; };
            }
            expect({13}, std::string("first status byte just after its time-out, before the ") +
                             (loader ? "loader" : "modem code"));
            break;
        }
        default: {
            statusesTouched = true;
            // No first status byte: the second one is then taken for it,
            // and the byte the PC waits for next is the modem's gap
            // time-out, since it waits for a stream that never comes.
            const bool loader = draw.percent(50);
            if (loader) {
                config().firstStatus = std::nullopt;
            } else {
                schedule.onceLoaderInstalled = [](ModemConfig& c) { c.firstStatus = std::nullopt; };
            }
            expect({26}, std::string("no first status byte before the ") + (loader ? "loader" : "modem code"));
            break;
        }
        }
    }

    // 14h and 00h often, the in-stream statuses often, anything else now and then.
    std::uint8_t strayByte() {
        switch (draw.below(5)) {
        case 0:
        case 1: return 0x14;
        case 2: return 0x00;
        case 3: return static_cast<std::uint8_t>(24 + draw.below(6));
        default: return draw.byte();
        }
    }

    void identificationFault() {
        std::vector<std::uint8_t> id;
        const int length = static_cast<int>(draw.below(5));
        static constexpr std::uint8_t likely[] = {0xE2, 0x00, 0x0C, 0x0D, 0x02, 0x05, 0x09, 0x01, 0x07};
        for (int i = 0; i < length; ++i) id.push_back(draw.percent(70) ? likely[draw.below(9)] : draw.byte());
        const bool second = draw.percent(40);
        if (second) {
            // The second handshake runs with XON/XOFF on: keep those out.
            for (std::uint8_t& byte : id) {
                if (byte == xon || byte == xoff) byte = 0x01;
            }
            schedule.onceLoaderInstalled = [id](ModemConfig& c) { c.identification = id; };
        } else {
            config().identification = id;
        }
        std::string text;
        for (const std::uint8_t byte : id) text += hex(byte) + " ";
        const int exit = identificationExit(id, second, second);
        if (exit == 0) {
            note(std::string("identification ") + text + "(accepted)");
            return;
        }
        expect({exit}, std::string(second ? "second" : "first") + " identification " + text);
    }

    void secondStatusFault() {
        std::uint8_t byte = draw.byte();
        if (byte == 0x16) byte = 0x17;
        const bool second = draw.percent(50);
        if (second) {
            schedule.onceLoaderInstalled = [byte](ModemConfig& c) { c.secondStatus = byte; };
        } else {
            config().secondStatus = byte;
        }
        // With XON/XOFF on, 11h and 13h are taken by the driver: the PC
        // waits on, and the next byte it gets is the modem's gap time-out,
        // since the modem has gone on to wait for the stream.
        const bool flowControl = second && (byte == xon || byte == xoff);
        expect(flowControl ? std::set<int>{26} : answerExits(byte, second),
               std::string("second status ") + hex(byte) + " before the " + (second ? "modem code" : "loader"));
    }

    void verdictFault() {
        const bool silent = draw.percent(25);
        std::uint8_t byte = draw.percent(50) ? 0x19 : draw.byte();
        if (byte == 0x14) byte = 0x19;
        const bool modemCode = draw.percent(50);
        const auto apply = [silent, byte](ModemConfig& c) {
            if (silent) {
                c.verdictSilent = true;
            } else {
                c.verdictOverride = byte;
            }
        };
        if (modemCode) {
            schedule.onceLoaderInstalled = apply;
        } else {
            apply(config());
        }
        const std::string which = modemCode ? "modem-code" : "loader";
        if (silent) {
            expect({13}, std::string("no ") + which + " verdict");
        } else {
            expect(answerExits(byte, true), which + " verdict " + hex(byte));
        }
    }

    // XOFF with no XON, or an XON later than the modem's own gap time-out:
    // the modem times out the gap and says so (26).
    void lostXon() {
        if (!fastFlash) return chooseEndingFault();
        const std::uint8_t command = someStream(draw);
        const std::uint32_t after = offsetIn(draw, command, streamLength(command) - 2);
        keepGapTimeout = true;
        flowDecides = true;
        flowFaultFromEnd = streamLength(command) - after;
        const bool never = draw.percent(50);
        const SimTime hold = never ? simNever : draw.between(2500, 9000) * millisecondNs;
        schedule.injections.push_back({command, after, hold});
        expect({26}, std::string(never ? "XOFF, XON lost" : std::string("XON after ") + ms(hold)) + ", after " +
                         nameOf(command) + " byte " + std::to_string(after));
    }

    void choosePerturbations() {
        // Answers late, inside their time-outs.
        bool ackJustInTime = false;
        if (draw.percent(30) && !config().silent && config().ackDelay == ModemConfig{}.ackDelay) {
            // The rest of the handshake takes about 210 ms at the default delays.
            ackJustInTime = draw.percent(20);
            config().ackDelay =
                ackJustInTime ? ticks(handshakeTicks - 1) - 450 * millisecondNs : draw.between(0, 2000) * millisecondNs;
            note(std::string("acknowledgement after ") + ms(config().ackDelay));
        }
        if (draw.percent(20) && !ackJustInTime && config().echoDelay == ModemConfig{}.echoDelay) {
            config().echoDelay = draw.between(120, 1500) * millisecondNs;
            note(std::string("echo after ") + ms(config().echoDelay));
        }
        if (draw.percent(20) && !ackJustInTime) {
            config().identificationDelay = draw.between(0, 1000) * millisecondNs;
            note(std::string("identification after ") + ms(config().identificationDelay));
        }
        if (draw.percent(20) && !statusesTouched) {
            config().statusDelay =
                draw.percent(30) ? ticks(statusTicks - 1) - 150 * millisecondNs : draw.between(0, 3000) * millisecondNs;
            note(std::string("first status after ") + ms(config().statusDelay));
        }
        if (draw.percent(20) && !statusesTouched) {
            const bool loader = draw.percent(50);
            SimTime& erase = loader ? config().loaderEraseTime : config().modemCodeEraseTime;
            if (erase == (loader ? ModemConfig{}.loaderEraseTime : ModemConfig{}.modemCodeEraseTime)) {
                erase = draw.percent(30) ? ticks(statusTicks - 1) - 150 * millisecondNs
                                         : draw.between(0, 20000) * millisecondNs;
                note(std::string(loader ? "loader" : "modem-code") + " erase " + ms(erase));
            }
        }
        if (draw.percent(20) && fastFlash) {
            const bool loader = draw.percent(50);
            SimTime& check = loader ? config().loaderCheckTime : config().modemCodeCheckTime;
            if (check == (loader ? ModemConfig{}.loaderCheckTime : ModemConfig{}.modemCodeCheckTime)) {
                check = draw.percent(30) ? ticks(verdictTicks - 1) - 150 * millisecondNs
                                         : draw.between(0, 4000) * millisecondNs;
                note(std::string(loader ? "loader" : "modem-code") + " check " + ms(check));
            }
        }
        if (draw.percent(25)) {
            std::uint8_t first = draw.byte();
            if (first == xon || first == xoff) first = 0x15;
            config().firstStatus = config().firstStatus ? std::optional<std::uint8_t>(first) : std::nullopt;
            if (config().firstStatus) note(std::string("first status ") + hex(first));
        }
        if (draw.percent(20)) {
            vup::sim::LineNoise noise;
            noise.trigger = vup::sim::NoiseTrigger::beforeAck;
            const int count = 1 + static_cast<int>(draw.below(6));
            for (int i = 0; i < count; ++i) {
                std::uint8_t byte = draw.byte();
                // Neither an acknowledgement nor flow control.
                if (byte == 0x06 || byte == 0x5A || byte == 0xA5 || byte == xon || byte == xoff) byte = 0x41;
                noise.bytes.push_back(byte);
            }
            config().noise.push_back(noise);
            note(std::to_string(count) + " noise bytes before each acknowledgement");
        }
        // XOFF and XON from the modem at any moment, short of its own gap
        // time-out; only where the flash keeps up, since an XON of ours
        // could otherwise release the PC into a modem that is full, and
        // an XOFF held past the loader's end holds the next handshake too.
        if (fastFlash && !flowDecides && draw.percent(45)) {
            const int count = 1 + static_cast<int>(draw.below(3));
            for (int i = 0; i < count; ++i) {
                const std::uint8_t command = someStream(draw);
                const std::uint32_t after = offsetIn(draw, command, streamLength(command));
                SimTime hold = draw.between(1, 1500) * millisecondNs;
                if (draw.percent(15) && !keepGapTimeout && count == 1) {
                    // Just inside the drain bound, the modem waiting longer
                    // than that; alone, since the bound is for the whole of
                    // one wait, and another hold could fall in the same one.
                    hold = ticks(drainTicks - 1) - 150 * millisecondNs;
                    config().gapTimeout = 30 * secondNs;
                }
                if (hasInjectionAt(command, after)) continue;
                schedule.injections.push_back({command, after, hold});
                note(std::string("XOFF after ") + nameOf(command) + " byte " + std::to_string(after) + ", XON " +
                     ms(hold) + " later");
            }
        }
    }

    // An adapter between the line and the PC: an FTDI chip whose latency
    // timer is anything from 0 to 16 ms, or another profile as it is; and
    // the PC held up for 5 to 40 ms at one of the last 20 bytes of a stream.
    void chooseAdapterAndStalls() {
        if (draw.percent(60)) {
            const std::vector<vup::sim::AdapterProfile>& profiles = vup::sim::adapterProfiles();
            vup::sim::AdapterProfile profile = profiles[draw.below(profiles.size())];
            if (draw.percent(50)) vup::sim::adapterProfileNamed("ftdi", profile);
            if (profile.kind == vup::sim::AdapterKind::ftdi) profile.frame = draw.between(0, 16) * millisecondNs;
            schedule.adapter = profile;
            schedule.adapterPhaseNs = draw.between(0, profile.frame);
            const int timerMs = static_cast<int>((profile.frame + millisecondNs - 1) / millisecondNs);
            schedule.adapterKnownLatencyNs = knownAdapterLatencyNs(profile, timerMs, lineBytesNs(1, rate));
            note(std::string("adapter ") + profile.name + ", frame " + ms(profile.frame) + ", known latency " +
                 ms(schedule.adapterKnownLatencyNs));
            // The PC switches to the user's rate once it has the echo; an
            // identification that follows it sooner than the adapter hands
            // the echo over is framed at the echo's rate. A modem must not
            // answer faster than the line's latency.
            const SimTime soonest =
                profile.frame + knownAdapterLatencyNs(profile, timerMs, lineBytesNs(1, 9600)) + 2 * millisecondNs;
            if (config().identificationDelay < soonest) {
                config().identificationDelay = soonest;
                note(std::string("identification after ") + ms(soonest) + " (no sooner than the adapter's latency)");
            }
        }
        for (const std::uint8_t command : {loaderCommand, modemCodeCommand}) {
            if (!draw.percent(40)) continue;
            const std::uint32_t after = streamLength(command) - static_cast<std::uint32_t>(draw.below(20));
            const SimTime duration = draw.between(5, 40) * millisecondNs;
            schedule.stalls.push_back({command, after, duration});
            schedule.boundNs += duration;
            note(std::string("PC held up ") + ms(duration) + " at " + nameOf(command) + " byte " +
                 std::to_string(after));
        }
        schedule.boundNs += 2 * schedule.adapterKnownLatencyNs + schedule.adapter.frame;
        // Where only the PC's tty layer stops at the modem's XOFF, it does
        // so once the adapter hands the XOFF over: an XOFF among a stream's
        // last bytes may then come too late to hold any of them, and the
        // stream is whole.
        if (flowDecides) schedule.flowFaultFromEnd = flowFaultFromEnd;
        const bool stopsLate = schedule.adapter.flowStop == vup::sim::AdapterFlowStop::inHost;
        if (flowDecides && stopsLate && flowFaultFromEnd <= lateStopWindow) {
            schedule.expectedExits.insert(0);
            note("  (or 0: the adapter stops late enough to let the last bytes through)");
        }
    }

    bool hasInjectionAt(std::uint8_t command, std::uint32_t after) const {
        return std::any_of(schedule.injections.begin(), schedule.injections.end(),
                           [&](const FlowInjection& i) { return i.command == command && i.afterByte == after; });
    }

    // The line time of a stream, or the flash's when that is slower.
    SimTime streamNs(std::uint32_t bytes) const {
        const std::uint64_t perSecond = std::min<std::uint64_t>(rate / 10, schedule.config.programmingRate);
        return static_cast<SimTime>(bytes * static_cast<std::uint64_t>(secondNs) / perSecond);
    }

    void finish() {
        const ModemConfig& c = config();
        const SimTime handshake = ticks(handshakeTicks);
        SimTime bound = ticks(settleTicks) + ticks(resetTicks);
        bound += 2 * (handshake + 2 * ticks(statusTicks) + ticks(drainTicks) + ticks(verdictTicks));
        bound += streamNs(loaderLength) + streamNs(modemCodeLength);
        for (const FlowInjection& injection : schedule.injections) {
            bound += std::min(injection.holdNs, ticks(drainTicks));
        }
        // Where the flash is slower than the line, the PC waits on XOFF too.
        bound += bound / 10 + secondNs;
        schedule.boundNs = bound;
        if (deviceLoss) {
            const SimTime usual = ticks(settleTicks) + ticks(resetTicks) + 2 * handshake / 4 + c.loaderEraseTime +
                                  c.modemCodeEraseTime + streamNs(loaderLength) + streamNs(modemCodeLength) +
                                  c.loaderCheckTime + c.modemCodeCheckTime + 2 * secondNs;
            schedule.deviceLostAt = draw.between(0, usual);
            // 15, or 0 once the PC has the modem's confirmation; the test
            // knows which at the moment of the loss.
            schedule.expectedExits = {15};
            note(std::string("the device goes away at ") + ms(schedule.deviceLostAt));
        }
        if (!ending) schedule.expectedExits = {0};
    }

    Draw draw;
    SwarmSchedule schedule;
    std::uint32_t rate = 115200;
    bool fastFlash = true;
    bool verbose = false;
    bool ending = false;
    bool deviceLoss = false;
    bool keepGapTimeout = false;
    bool statusesTouched = false;
    // The ending fault is an XOFF: an XON of the perturbations could lift it.
    bool flowDecides = false;
    std::uint32_t flowFaultFromEnd = 0;  // where that XOFF comes, counted back from the stream's end
    // The bytes that can pass an XOFF before the tty layer has it: a frame
    // and a packet of a USB chip, or a 16550's time-out, at any rate.
    static constexpr std::uint32_t lateStopWindow = 64;  // the ending fault is in the status bytes: their timing stays
                                                         // as it is  // the modem's own gap time-out decides the ending
};

}  // namespace

SwarmSchedule drawSchedule(std::uint64_t seed) {
    SwarmSchedule schedule = Builder(seed).build();
    // Without an adapter the line is the POSIX one: its scheduler over a
    // driver drawn apart from the rest, so that a seed's other draws stay
    // as they were; the drawn late wakes and hold-ups come with it.
    if (schedule.adapter.kind == vup::sim::AdapterKind::none) {
        std::mt19937_64 driverDraw(seed * 0x9E3779B97F4A7C15ULL + 27);
        const DriverKind kinds[] = {DriverKind::pseudoTerminal, DriverKind::uart8250, DriverKind::uart8250Dma,
                                    DriverKind::chipStops, DriverKind::nothingStops};
        schedule.overDriverLine = true;
        schedule.driver = kinds[driverDraw() % std::size(kinds)];
        schedule.description.push_back(std::string("POSIX line over the driver ") + driverKindName(schedule.driver));
        // Bytes the device has taken go whatever XOFF then comes: the FIFO
        // bound the PC keeps ahead of the line, and the byte on the wire.
        if (schedule.flowFaultFromEnd != 0 && schedule.flowFaultFromEnd <= fifoBytes + 1) {
            schedule.expectedExits.insert(0);
            schedule.description.push_back("  (or 0: the XOFF comes after the last bytes were in the device)");
        }
    }
    return schedule;
}

std::string describeSchedule(const SwarmSchedule& schedule) {
    std::string text = std::string("seed ") + std::to_string(schedule.seed) + ":";
    for (const std::string& argument : schedule.arguments) text += std::string(" ") + argument;
    text += "\n";
    for (const std::string& line : schedule.description) text += std::string("  ") + line + "\n";
    text += "  expected exit:";
    for (const int exit : schedule.expectedExits) text += std::string(" ") + std::to_string(exit);
    text += std::string("; bound ") + std::to_string(schedule.boundNs / millisecondNs) + " ms\n";
    return text;
}

}  // namespace vup::test
