// The adapter between the modem's line and the PC, in virtual time: when
// the modem's bytes reach the PC, and when the modem's XOFF stops the PC's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "adapter_model.h"
#include "modem_model.h"
#include "output_queue.h"
#include "record_builder.h"

namespace vup::sim {
namespace {

constexpr std::uint8_t xoff = 0x13;
constexpr std::uint8_t xon = 0x11;
constexpr std::uint32_t rate = 115200;

AdapterProfile profileNamed(const std::string& name) {
    AdapterProfile profile;
    EXPECT_TRUE(adapterProfileNamed(name, profile)) << name;
    return profile;
}

// The times at which the bytes that arrived at `arrivals` are handed to a
// PC that takes everything the moment it is there.
std::vector<SimTime> handOverTimes(AdapterModel& adapter, const std::vector<SimTime>& arrivals) {
    std::vector<SimTime> handed;
    std::size_t next = 0;
    for (;;) {
        const SimTime arrival = next < arrivals.size() ? arrivals[next] : never;
        const SimTime flush = adapterNextEventTime(adapter);
        if (arrival == never && flush == never) break;
        if (arrival <= flush) {
            adapterReceive(adapter, 0x41, rate, rate, arrival);
            ++next;
        } else {
            adapterAdvance(adapter, flush);
        }
        AdapterByte byte;
        while (adapterTakeForPc(adapter, adapter.now, byte)) handed.push_back(adapter.now);
    }
    return handed;
}

TEST(AdapterModelReceive, BytesReachThePcAtTheEndOfTheirFrameOrWhenTheyFillAPacket) {
    const SimTime ms = millisecond;
    const SimTime byte = byteTime(rate);
    std::vector<SimTime> packet;  // 63 bytes back to back from 1 ms
    for (int index = 0; index < 63; ++index) packet.push_back(1 * ms + index * byte);
    std::vector<SimTime> packetHanded(62, 1 * ms + 61 * byte);
    packetHanded.push_back(1 * ms + 61 * byte + 16 * ms);  // the 63rd opens a new frame at the packet's flush
    struct Case {
        const char* what;
        const char* profile;
        SimTime phase;
        std::vector<SimTime> arrivals;
        std::vector<SimTime> handed;
    };
    const std::vector<Case> cases = {
        {"the ideal line hands each byte over as it arrives", "none", 0, {3 * ms, 5 * ms}, {3 * ms, 5 * ms}},
        {"16 ms frames from the start",
         "ftdi",
         0,
         {1 * ms, 15 * ms, 16 * ms, 17 * ms},
         {16 * ms, 16 * ms, 16 * ms, 32 * ms}},
        {"a frame that ends 5 ms after the start",
         "ftdi",
         5 * ms,
         {1 * ms, 6 * ms, 40 * ms},
         {5 * ms, 21 * ms, 53 * ms}},
        {"62 gathered go at once and start the next frame", "ftdi", 0, packet, packetHanded},
        {"1 ms frames of a chip whose driver sets no latency",
         "cp210x",
         0,
         {100 * microsecond, 1500 * microsecond},
         {1 * ms, 2 * ms}},
        {"the 16550's FIFO: 4 character times after the last byte",
         "uart16550",
         0,
         {1 * ms, 1 * ms + byte},
         {1 * ms + 5 * byte, 1 * ms + 5 * byte}},
        {"the 16550's FIFO: at once when 8 have gathered",
         "uart16550",
         0,
         {1 * ms, 1 * ms + byte, 1 * ms + 2 * byte, 1 * ms + 3 * byte, 1 * ms + 4 * byte, 1 * ms + 5 * byte,
          1 * ms + 6 * byte, 1 * ms + 7 * byte},
         std::vector<SimTime>(8, 1 * ms + 7 * byte)},
    };
    for (const Case& c : cases) {
        AdapterModel adapter;
        adapterInit(adapter, profileNamed(c.profile), 0, c.phase);
        EXPECT_EQ(handOverTimes(adapter, c.arrivals), c.handed) << c.what;
    }
}

TEST(AdapterModelReceive, EveryPhaseHandsEachByteOverWithinOneFrameAndInOrder) {
    for (SimTime phase = 0; phase <= 16 * millisecond; phase += 1700 * microsecond) {
        AdapterModel adapter;
        adapterInit(adapter, profileNamed("ftdi"), 2 * millisecond, phase);
        std::vector<SimTime> arrivals;
        for (SimTime at = 2 * millisecond; at < 60 * millisecond; at += 3 * millisecond + 100 * microsecond)
            arrivals.push_back(at);
        const std::vector<SimTime> handed = handOverTimes(adapter, arrivals);
        ASSERT_EQ(handed.size(), arrivals.size()) << phase;
        for (std::size_t index = 0; index < handed.size(); ++index) {
            EXPECT_GE(handed[index], arrivals[index]) << phase;
            EXPECT_LE(handed[index], arrivals[index] + 16 * millisecond) << phase;
            EXPECT_EQ((handed[index] - 2 * millisecond - phase) % (16 * millisecond), 0) << "off the frames " << phase;
        }
    }
}

TEST(AdapterModelReceive, AFrameEndedOnPurposeHandsOverAtOnceAndTheFramesCountFromThere) {
    AdapterModel adapter;
    adapterInit(adapter, profileNamed("ftdi"), 0);
    adapterReceive(adapter, 0x41, rate, rate, 3 * millisecond);
    adapterEndFrame(adapter, 5 * millisecond);
    AdapterByte byte;
    EXPECT_TRUE(adapterTakeForPc(adapter, 5 * millisecond, byte)) << "handed over as the frame ends";
    EXPECT_EQ(handOverTimes(adapter, {5 * millisecond + 1, 21 * millisecond, 21 * millisecond + 1}),
              (std::vector<SimTime>{21 * millisecond, 21 * millisecond, 37 * millisecond}));
    AdapterModel uart;
    adapterInit(uart, profileNamed("uart16550"), 0);
    adapterReceive(uart, 0x41, rate, rate, 3 * millisecond);
    adapterEndFrame(uart, 3 * millisecond);
    EXPECT_EQ(adapterWaiting(uart), 1u);
    EXPECT_EQ(adapterNextEventTime(uart), 3 * millisecond + 4 * byteTime(rate)) << "a FIFO has no frame to end";
}

TEST(AdapterModelReceive, FramingIsDecidedAtArrivalAtTheRateTheAdapterHadThen) {
    AdapterModel adapter;
    adapterInit(adapter, profileNamed("ftdi"), 0);
    adapterReceive(adapter, 0x06, 57600, 57600, 1 * millisecond);
    adapterReceive(adapter, 0x55, 9600, 19200, 2 * millisecond);
    AdapterByte byte;
    EXPECT_FALSE(adapterTakeForPc(adapter, 15 * millisecond, byte)) << "nothing before the frame's end";
    EXPECT_EQ(adapterWaiting(adapter), 2u);
    ASSERT_TRUE(adapterTakeForPc(adapter, 16 * millisecond, byte));
    EXPECT_EQ(byte.value, 0x06);
    ASSERT_TRUE(adapterTakeForPc(adapter, 16 * millisecond, byte));
    EXPECT_EQ(byte.sent, 0x55);
    EXPECT_EQ(byte.value, 0xFF);
    EXPECT_EQ(byte.pcBaud, 19200u);
    EXPECT_EQ(byte.arrived, 2 * millisecond);
}

// A PC that always has a byte to send at 115,200, one after the other when
// the adapter lets it, and takes what the adapter hands over at once. The
// modem's XOFF arrives at the adapter at `xoffAt`, its XON (if any) at
// `xonAt`. Counts the PC's bytes that start on the line at or after the
// XOFF's arrival and before the XON's.
struct FlowRun {
    std::uint32_t afterXoff = 0;
    std::uint32_t afterXon = 0;  // bytes started within 2 ms after the XON's arrival
    SimTime xoffHanded = never;  // when the PC got the XOFF (to a byte time)
};

FlowRun runFlow(const std::string& name, bool ixon, SimTime xoffAt, SimTime xonAt) {
    AdapterModel adapter;
    adapterInit(adapter, profileNamed(name), 0);
    adapterSetPcXonXoff(adapter, ixon);
    FlowRun run;
    const SimTime step = byteTime(rate);
    bool xoffSent = false;
    bool xonSent = false;
    for (SimTime now = 0; now < xonAt + 2 * millisecond; now += step) {
        if (!xoffSent && now >= xoffAt) {
            adapterReceive(adapter, xoff, rate, rate, xoffAt);
            xoffSent = true;
        }
        if (!xonSent && now >= xonAt) {
            adapterReceive(adapter, xon, rate, rate, xonAt);
            xonSent = true;
        }
        adapterAdvance(adapter, now);
        AdapterByte byte;
        while (adapterTakeForPc(adapter, now, byte))
            if (byte.value == xoff) run.xoffHanded = now;
        // The PC's transmitter asks for a byte at each byte boundary.
        if (adapterMaySend(adapter)) {
            adapterSent(adapter);
            if (xoffSent && !xonSent) ++run.afterXoff;
            if (xonSent) ++run.afterXon;
        }
    }
    return run;
}

TEST(AdapterModelFlow, TheModemsXoffStopsThePcWhereTheProfileSays) {
    const SimTime ms = millisecond;
    const SimTime xoffAt = 3 * ms + 20 * microsecond;  // mid-frame
    const SimTime xonAt = 40 * ms;
    struct Case {
        const char* profile;
        bool ixon;
        std::uint32_t lowest;  // bytes of the PC started between the XOFF and the XON
        std::uint32_t highest;
    };
    const std::uint32_t wholeGap = static_cast<std::uint32_t>((xonAt - xoffAt) / byteTime(rate));
    const std::vector<Case> cases = {
        // In the chip: not one byte more, long before the XOFF reaches the PC at the frame's end.
        {"ftdi", true, 0, 0},
        {"cp210x", true, 0, 0},
        {"pl2303", true, 0, 0},
        // Without IXON the chip sends on: the PC's own software must act on the XOFF it gets late.
        {"ftdi", false, wholeGap, wholeGap + 1},
        // In the host: the stop comes when the PC is handed the XOFF; the 16550's FIFO load still goes.
        {"uart16550", true, 4 + 16, 5 + 16},
        // With DMA what it took goes, up to the whole ring: more than this gap.
        {"uart16550-dma", true, wholeGap, wholeGap + 1},
        // ch341, cdc_acm: the driver does nothing with IXON.
        {"ch341", true, wholeGap, wholeGap + 1},
        {"cdc_acm", true, wholeGap, wholeGap + 1},
        // The pseudo-terminal's own stop is the kernel's, not the model's.
        {"pty", true, wholeGap, wholeGap + 1},
        {"none", true, wholeGap, wholeGap + 1},
    };
    for (const Case& c : cases) {
        const FlowRun run = runFlow(c.profile, c.ixon, xoffAt, xonAt);
        EXPECT_GE(run.afterXoff, c.lowest) << c.profile << (c.ixon ? " with IXON" : " without IXON");
        EXPECT_LE(run.afterXoff, c.highest) << c.profile << (c.ixon ? " with IXON" : " without IXON");
        EXPECT_GT(run.afterXon, 0u) << c.profile << ": the XON resumes";
    }
    const SimTime handed = runFlow("ftdi", true, xoffAt, xonAt).xoffHanded;
    EXPECT_GE(handed, 16 * ms) << "the XOFF itself waits for the frame";
    EXPECT_LT(handed, 16 * ms + byteTime(rate));
}

TEST(AdapterModelFlow, AnXoffHeldByTheChipIsLiftedByXonOrByThePcSwitchingIxonOff) {
    AdapterModel adapter;
    adapterInit(adapter, profileNamed("ftdi"), 0);
    adapterReceive(adapter, xoff, rate, rate, 1 * millisecond);
    EXPECT_TRUE(adapterMaySend(adapter)) << "an XOFF before IXON is data to the chip";
    adapterSetPcXonXoff(adapter, true);
    adapterReceive(adapter, xoff, rate, rate, 2 * millisecond);
    EXPECT_FALSE(adapterMaySend(adapter));
    EXPECT_TRUE(adapterHeld(adapter));
    adapterReceive(adapter, xoff, 57600, rate, 3 * millisecond);
    adapterReceive(adapter, xon, 57600, rate, 4 * millisecond);
    EXPECT_FALSE(adapterMaySend(adapter)) << "an XON framed at another rate is FFh to the chip";
    adapterReceive(adapter, xon, rate, rate, 5 * millisecond);
    EXPECT_TRUE(adapterMaySend(adapter));
    adapterReceive(adapter, xoff, rate, rate, 6 * millisecond);
    adapterSetPcXonXoff(adapter, false);
    EXPECT_TRUE(adapterMaySend(adapter)) << "flow control switched off releases the chip";
    adapterSetPcXonXoff(adapter, true);
    EXPECT_TRUE(adapterMaySend(adapter)) << "and switching it on again does not bring the old XOFF back";
}

TEST(AdapterModelFlow, AHostStopCountsItsSlackOnceAndXonEndsIt) {
    AdapterModel adapter;
    adapterInit(adapter, profileNamed("uart16550"), 0);
    adapterSetPcXonXoff(adapter, true);
    adapterReceive(adapter, xoff, rate, rate, 1 * millisecond);
    EXPECT_TRUE(adapterMaySend(adapter)) << "the host has not been handed the XOFF yet";
    AdapterByte byte;
    ASSERT_TRUE(adapterTakeForPc(adapter, 2 * millisecond, byte));
    EXPECT_TRUE(adapterHeld(adapter));
    for (int index = 0; index < 16; ++index) {
        ASSERT_TRUE(adapterMaySend(adapter)) << index;
        adapterSent(adapter);
    }
    EXPECT_FALSE(adapterMaySend(adapter));
    adapterReceive(adapter, xoff, rate, rate, 3 * millisecond);
    ASSERT_TRUE(adapterTakeForPc(adapter, 4 * millisecond, byte));
    EXPECT_FALSE(adapterMaySend(adapter)) << "a second XOFF does not give a second FIFO load";
    adapterReceive(adapter, xon, rate, rate, 5 * millisecond);
    EXPECT_FALSE(adapterMaySend(adapter)) << "an XON still in the FIFO has not reached the host";
    ASSERT_TRUE(adapterTakeForPc(adapter, 6 * millisecond, byte));
    EXPECT_TRUE(adapterMaySend(adapter));
}

// After a stop in the host, what still goes is what the driver had been
// given: at most what the PC had written by then, and no more than the
// FIFO load (16550) or the whole ring (DMA).
TEST(AdapterModelFlow, AHostStopLetsGoNoMoreThanThePcHadWritten) {
    struct Case {
        const char* profile;
        std::uint32_t written;
        std::uint32_t goes;
    };
    const std::vector<Case> cases = {
        {"uart16550", 0, 0},      {"uart16550", 5, 5},           {"uart16550", 3000, 16},
        {"uart16550-dma", 5, 5},  {"uart16550-dma", 3000, 3000}, {"uart16550-dma", 9000, uartRingBytes},
    };
    for (const Case& c : cases) {
        AdapterModel adapter;
        adapterInit(adapter, profileNamed(c.profile), 0);
        adapterSetPcXonXoff(adapter, true);
        adapterReceive(adapter, xoff, rate, rate, 1 * millisecond);
        AdapterByte byte;
        ASSERT_TRUE(adapterTakeForPc(adapter, 2 * millisecond, byte, c.written));
        std::uint32_t went = 0;
        while (adapterMaySend(adapter) && went <= c.written) {
            adapterSent(adapter);
            ++went;
        }
        EXPECT_EQ(went, c.goes) << c.profile << " with " << c.written << " written";
    }
}

// Under IXON the PC's n_tty takes XON and XOFF out of the input: the model
// marks them so for every driver but the pseudo-terminal, whose own line
// discipline is the one that acts on them (and stops the writer, which no
// other driver does). Without IXON they are data to the PC.
TEST(AdapterModelFlow, UnderIxonTheTtyLayerTakesXonAndXoffExceptOnThePseudoTerminal) {
    for (const AdapterProfile& profile : driverProfiles()) {
        if (profile.kind == AdapterKind::none) continue;
        for (const bool ixon : {false, true}) {
            AdapterModel adapter;
            adapterInit(adapter, profile, 0);
            adapterSetPcXonXoff(adapter, ixon);
            adapterReceive(adapter, xoff, rate, rate, 1 * millisecond);
            adapterReceive(adapter, 0x41, rate, rate, 2 * millisecond);
            adapterReceive(adapter, xon, rate, rate, 3 * millisecond);
            std::vector<bool> swallowed;
            AdapterByte byte;
            while (adapterTakeForPc(adapter, 40 * millisecond, byte)) swallowed.push_back(byte.swallowed);
            const bool taken = ixon && profile.kind != AdapterKind::pty;
            EXPECT_EQ(swallowed, (std::vector<bool>{taken, false, taken}))
                << profile.name << (ixon ? " with IXON" : " without");
        }
    }
}

// Each driver model says which of the program's XON/XOFF settings stands
// for it; a line that always hands IXON to the device draws only those
// behind which the device stops.
TEST(AdapterModelFlow, EveryDriverModelNamesTheSettingThatStandsForIt) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"none", "pty"},      {"pty", "pty"},         {"ftdi", "chip"},          {"cp210x", "chip"},
        {"ch341", "program"}, {"cdc_acm", "program"}, {"pl2303", "chip"},        {"uart16550", "kernel"},
        {"uart16550-dma", "program"},
    };
    std::vector<std::pair<std::string, std::string>> actual;
    for (const AdapterProfile& profile : driverProfiles()) actual.emplace_back(profile.name, profile.vupXoff);
    EXPECT_EQ(actual, expected);
    std::vector<std::string> safe;
    for (const AdapterProfile& profile : adapterProfiles()) safe.emplace_back(profile.name);
    EXPECT_EQ(safe, (std::vector<std::string>{"none", "ftdi", "cp210x", "pl2303", "uart16550"}));
}

// The reference modem, the adapter and a PC in one line, in virtual time.
// The PC sends what it has queued back to back at its rate, as far as the
// adapter lets it; under its own XON/XOFF it stops at the XOFF the adapter
// hands it (at once: the best a PC's software can do), under IXON the
// driver swallows the two bytes and the adapter does the stopping.
struct Line {
    ModemModel modem;
    AdapterModel adapter;
    SimTime now = 0;
    std::uint32_t pcBaud = rate;
    std::deque<std::uint8_t> toSend;
    bool ixon = false;
    bool softwareHeld = false;
    std::vector<std::uint8_t> heard;  // what reaches the PC's software
    struct Wire {
        bool busy = false;
        std::uint8_t byte = 0;
        std::uint32_t baud = 0;
        SimTime end = 0;
    } toModem, toPc;
};

bool pcMaySend(const Line& line) {
    return !line.toSend.empty() && !line.toModem.busy && adapterMaySend(line.adapter) && !line.softwareHeld;
}

// Runs until `done` holds, for at most `limit` of line time; false at the limit.
bool runUntil(Line& line, const std::function<bool()>& done, SimTime limit) {
    const SimTime end = line.now + limit;
    while (!done()) {
        SimTime next = std::min(adapterNextEventTime(line.adapter), modemNextEventTime(line.modem));
        if (line.toModem.busy) next = std::min(next, line.toModem.end);
        if (line.toPc.busy) next = std::min(next, line.toPc.end);
        if (pcMaySend(line)) next = line.now;
        if (next > end) return false;
        line.now = std::max(line.now, next);
        if (line.toModem.busy && line.toModem.end <= line.now) {
            line.toModem.busy = false;
            modemReceive(line.modem, line.toModem.byte, line.toModem.baud, line.toModem.end);
        }
        if (line.toPc.busy && line.toPc.end <= line.now) {
            line.toPc.busy = false;
            adapterReceive(line.adapter, line.toPc.byte, line.toPc.baud, line.pcBaud, line.toPc.end);
        }
        AdapterByte handed;
        while (adapterTakeForPc(line.adapter, line.now, handed)) {
            const bool flow = handed.value == xoff || handed.value == xon;
            if (flow && line.ixon) continue;
            if (flow && !line.toSend.empty()) {
                line.softwareHeld = handed.value == xoff;
                continue;
            }
            line.heard.push_back(handed.value);
        }
        modemAdvance(line.modem, line.now);
        std::uint8_t byte = 0;
        std::uint32_t baud = 0;
        if (!line.toPc.busy && modemTakeOutput(line.modem, line.now, byte, baud))
            line.toPc = {true, byte, baud, line.now + byteTime(baud)};
        if (pcMaySend(line)) {
            line.toModem = {true, line.toSend.front(), line.pcBaud, line.now + byteTime(line.pcBaud)};
            line.toSend.pop_front();
            adapterSent(line.adapter);
        }
    }
    return true;
}

bool heardByte(const Line& line, std::uint8_t byte) {
    return std::find(line.heard.begin(), line.heard.end(), byte) != line.heard.end();
}

// A handshake for the loader at `userRate`, then `stream` flow-controlled:
// the modem's first byte that is not flow control (14h good, 18h a byte
// lost), or 0 when none came.
std::uint8_t flowControlledStream(const std::string& profile, std::optional<SimTime> latency, bool ixon,
                                  std::uint32_t userRate, std::uint32_t programmingRate,
                                  const std::vector<std::uint8_t>& stream) {
    Line line;
    ModemConfig config;
    config.commandRate = userRate;
    config.programmingRate = programmingRate;
    modemInit(line.modem, config, 0);
    AdapterProfile chosen = profileNamed(profile);
    if (latency) chosen.frame = *latency;
    adapterInit(line.adapter, chosen, 0, 7 * millisecond);
    line.pcBaud = userRate;
    const auto send = [&](const std::vector<std::uint8_t>& bytes) { line.toSend.assign(bytes.begin(), bytes.end()); };
    const auto sent = [&] { return line.toSend.empty() && !line.toModem.busy; };
    send({'A', 'T', '*', 'D', 'L', 'O', 'A', 'D', '*', '\r'});
    if (!runUntil(
            line, [&] { return heardByte(line, 0x06); }, 1 * second))
        return 0;
    line.pcBaud = 19200;
    send({0x55});
    if (!runUntil(line, sent, 1 * second)) return 0;
    line.pcBaud = 9600;
    line.heard.clear();
    if (!runUntil(
            line, [&] { return heardByte(line, 0x55); }, 1 * second))
        return 0;
    line.pcBaud = userRate;
    line.heard.clear();
    if (!runUntil(
            line, [&] { return line.heard.size() == 4; }, 1 * second))
        return 0;
    send({0x02, 0x4C, 0x44});
    if (!runUntil(
            line, [&] { return heardByte(line, 0x16); }, 3 * second))
        return 0;
    line.heard.clear();
    line.ixon = ixon;
    adapterSetPcXonXoff(line.adapter, ixon);
    send(stream);
    if (!runUntil(
            line, [&] { return !line.heard.empty(); }, 30 * second))
        return 0;
    return line.heard.front();
}

// Flow-controlled downloads through the adapter, at the model's level: at
// 115,200 the XOFF that waits for a 16 ms frame comes too late for the
// modem's 64 bytes of room, unless the chip stops itself; a frame of 1 ms,
// or a UART, leaves the PC's own flow control in time. (At 57,600 a frame
// is 92 byte times, and a PC that stops the moment it has the XOFF may
// just make it; one with bytes queued in its FIFO does not.)
TEST(AdapterModelLine, FlowControlledStreamsLoseABytePastAFrameUnlessTheChipStops) {
    const std::vector<std::uint8_t> stream = buildStream({{0xC000, 6000}, {0xFFFF, 16}}, 0xFFFF, 3);
    struct Case {
        const char* profile;
        std::optional<SimTime> latency;
        bool ixon;
        std::uint32_t rate;
        std::uint32_t programming;
        std::uint8_t answer;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, false, 115200, 4000, 0x14},     {"ftdi", std::nullopt, false, 115200, 4000, 0x18},
        {"ftdi", std::nullopt, true, 115200, 4000, 0x14},      {"ftdi", 1 * millisecond, false, 115200, 4000, 0x14},
        {"ftdi", std::nullopt, true, 57600, 1500, 0x14},       {"cp210x", std::nullopt, true, 115200, 4000, 0x14},
        {"pl2303", std::nullopt, true, 115200, 4000, 0x14},    {"uart16550", std::nullopt, false, 115200, 4000, 0x14},
        {"uart16550", std::nullopt, true, 115200, 4000, 0x14},
        // Drivers that do nothing with IXON, and DMA that goes on: the modem
        // overflows under IXON, and is paced by the PC's own XON/XOFF.
        {"ch341", std::nullopt, true, 115200, 4000, 0x18},     {"ch341", std::nullopt, false, 115200, 4000, 0x14},
        {"cdc_acm", std::nullopt, true, 115200, 4000, 0x18},   {"cdc_acm", std::nullopt, false, 115200, 4000, 0x14},
        {"uart16550-dma", std::nullopt, true, 115200, 4000, 0x18},
        {"uart16550-dma", std::nullopt, false, 115200, 4000, 0x14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flowControlledStream(c.profile, c.latency, c.ixon, c.rate, c.programming, stream), c.answer)
            << c.profile << (c.latency ? " at 1 ms" : "") << (c.ixon ? " with IXON" : " with the PC's own XON/XOFF")
            << " at " << c.rate;
    }
}

}  // namespace
}  // namespace vup::sim
