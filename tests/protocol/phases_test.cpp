// The download phases in virtual time against the simulated modem: whole
// runs at every rate, the code each failure leaves, the lines printed, and
// the waits measured in exact ticks.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/downloader.h"
#include "expected_texts.h"
#include "image/image.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/handshake.h"
#include "protocol/phases.h"
#include "seam/test_hooks.h"
#include "support/image_flash.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using vup::sim::ModemConfig;
using vup::sim::ModemModel;
using vup::sim::StreamChoice;
using vup::sim::StreamFault;

// The reference modem, watched from inside the line's waits: every value
// currentResult takes while the phases run, and a change of the modem's
// own settings once its loader is in.
class WatchedModem : public ModemFarEnd {
public:
    explicit WatchedModem(const ModemConfig& config = ModemConfig{}) : ModemFarEnd(config) {}

    // Called with the modem model's live settings the first time the model reports its loader as
    // installed. Left empty, it changes nothing. This is how a test gives the second half of a run
    // a fault that the first half never meets.
    std::function<void(ModemConfig&)> onceLoaderInstalled;

    // The base class handles the byte first, so follow() looks at the state that this very byte
    // has led to.
    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        ModemFarEnd::receive(byte, pcBaud, now);
        follow();
    }
    // The passing of time can change the model's state as well as a byte can, so the loader check
    // is made here too.
    void advance(SimTime now) override {
        ModemFarEnd::advance(now);
        follow();
    }
    // Asked at every wait of the PC.
    SimTime nextEventTime() const override {
        // The PC side works out its next event at every wait, which makes this query a convenient
        // probe: it runs while a phase is still busy, not just after it has returned.
        sample();
        return ModemFarEnd::nextEventTime();
    }
    // Adds a value only when it differs from the last one kept, so polling the same state many
    // times leaves one entry. A value that is set and replaced between two samples is not seen,
    // and setting the same value twice shows as one.
    void sample() const {
        if (held.empty() || held.back() != currentResult) held.push_back(currentResult);
    }

    // Mutable because the samples are taken from nextEventTime(), which the base class declares
    // const.
    mutable std::vector<ResultCode> held;

private:
    // Fires once: the callback is cleared after its call, otherwise it would run again on each
    // later byte and each advance while loaderInstalled stays set. The change goes into the
    // model's own config, so it holds for the rest of the run.
    void follow() {
        if (onceLoaderInstalled && model().loaderInstalled) {
            onceLoaderInstalled(model().config);
            onceLoaderInstalled = nullptr;
        }
    }
};

int run(std::vector<std::string> arguments) { return test::runProgram(std::move(arguments)); }

// Counts repetitions of the whole string, not of bytes, which matters for the three-byte cells of
// the bar. Zero times gives an empty string, and inBarAfterMarks(0) relies on that.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const std::string hideCursor = "\x1b[?25l";
const std::string showCursor = "\x1b[?25h";
// A full bar as the console receives it: two spaces, 50 empty cells, 50 backspaces that bring the
// cursor back to the first cell, then 50 filled cells written over them. Each cell is three bytes
// of UTF-8 but takes one backspace.
const std::string progressBar =
    "  " + repeated("\xE2\x96\x91", 50) + std::string(50, '\b') + repeated("\xE2\x96\x88", 50);

// Printed ahead of the phase lines on a /P run; the quiet run's expected output starts without it.
const std::string titleLines =
    "\nVelmora Modem Software Downloader\n"
    "Copyright (c) 1997 Velmora. All rights reserved.\n"
    "\nValidation sequence started...\n"
    "Validation sequence passed!\n";

// Each row is a whole run, loader and then modem code, with the modem set to the same rate as the
// /B argument. It checks the exit code, the path of currentResult and the bytes that end up in the
// modem's flash.
TEST(Download, SucceedsAtEveryRateAndTheFlashHoldsTheModemCode) {
    struct Case {
        const char* name;
        const char* rate;
        std::uint32_t baud;
        std::uint32_t programmingRate;  // bytes per second into the modem's flash
    };
    const Case cases[] = {
        {"9,600 bps", "/B=9600", 9600, 40000},
        {"19,200 bps", "/B=19200", 19200, 40000},
        {"38,400 bps", "/B=38400", 38400, 40000},
        {"57,600 bps", "/B=57600", 57600, 40000},
        {"115,200 bps", "/B=115200", 115200, 40000},
        {"115,200 bps into a flash slower than the line: XOFF", "/B=115200", 115200, 4000},
    };
    const std::vector<vup::sim::FlashByte> modemCode = imageFlashContent(modemCodeImage);
    // Asserted before the loop, so that a wrong or empty reference image stops the test instead of
    // being compared with the flash.
    ASSERT_EQ(modemCode.size(), 243628u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemConfig config;
        config.commandRate = c.baud;
        config.programmingRate = c.programmingRate;
        WatchedModem modem(config);
        VirtualFixture fixture(modem);

        EXPECT_EQ(run({"/P", c.rate}), 0);
        // One last sample by hand: the final result may be set after the PC's last wait, when
        // nextEventTime() is no longer asked.
        modem.sample();

        EXPECT_EQ(currentResult, DownloadSucceeded);
        // Two laps of the same states. The second has no StartDownload: the loader's
        // DownloadSucceeded stands until the second handshake replaces it with HandshakeComplete.
        EXPECT_EQ(modem.held, (std::vector<ResultCode>{StartDownload, HandshakeComplete, ErasingFlash, ErasureComplete,
                                                       DownloadSucceeded, HandshakeComplete, ErasingFlash,
                                                       ErasureComplete, DownloadSucceeded}));
        EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
        EXPECT_EQ(modem.model().lostBytes, 0u);
        // The count is compared as well as the content, and it comes first, so the content is
        // built and compared only when the number of written bytes is right.
        EXPECT_TRUE(vup::sim::modemFlash(modem.model()).writtenCount == modemCode.size() &&
                    vup::sim::flashContent(vup::sim::modemFlash(modem.model())) == modemCode);
        // Picks out the 4,000 bytes per second row. At 115,200 bps and ten bits a byte the line
        // can bring about 11,520 bytes per second, so the modem has to stop the PC again and
        // again; the other rows program at 40,000 and are not checked for flow control.
        if (c.programmingRate < 10000) {
            int flowOffs = 0;
            for (const auto& event : vup::sim::modemEvents(modem.model())) {
                // The comparison yields 0 or 1, so the sum is the number of times the modem held
                // the PC off.
                flowOffs += event.kind == vup::sim::ModemEventKind::flowOff;
            }
            EXPECT_GT(flowOffs, 100);
        }
    }
}

// The output is compared as a whole, so an extra or missing line fails as surely as a changed one.
// In the verbose text the cursor is hidden once for each stream but shown again just once, at the
// end of the run.
TEST(Download, PrintsThePhaseLinesVerboseAndQuiet) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
    };
    const Case cases[] = {
        {"verbose",
         {"/P"},
         titleLines +
             "  Looking for modem...\n"
             "  Erasing *FLASH* memory\n"
             "  Transmitting Loader...\n" +
             hideCursor +
             "  Modem Calculating CRC...\n"
             "  Waiting for modem to reset...\n"
             "  Looking for modem...\n"
             "  Erasing *FLASH* memory\n"
             "  Transmitting Modem Code...\n" +
             hideCursor + progressBar +
             "\n  Modem Calculating CRC...\n"
             "\n" +
             showCursor + "  Modem reports successful download!\n"},
        {"quiet",
         {"/Q"},
         "  Looking for modem...\n"
         "  Waiting for modem to reset...\n"
         "  Looking for modem...\n"
         "  Modem reports successful download!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemConfig config;
        config.commandRate = 115200;
        ModemFarEnd modem(config);
        VirtualFixture fixture(modem);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("/B=115200");

        EXPECT_EQ(run(arguments), 0);
        EXPECT_EQ(fixture.output(), c.output);
    }
}

// C8h is not a status with a text of its own, so the line for message 31 appears where "Erasing
// *FLASH* memory" would normally stand. The loader is still sent, because the second status byte
// keeps its good default.
TEST(Download, AnyFirstStatusByteIsShownAndOnlyTheSecondDecides) {
    ModemConfig config;
    config.commandRate = 115200;
    config.firstStatus = 0xC8;
    ModemFarEnd modem(config);
    VirtualFixture fixture(modem);

    EXPECT_EQ(run({"/P", "/B=115200"}), 0);
    EXPECT_NE(fixture.output().find("  Looking for modem...\n  ERROR(31) Unknown message encountered\n\n"
                                    "  Transmitting Loader...\n"),
              std::string::npos);
}

TEST(Download, SecondHandshakeAcceptsWhatTheFirstAccepted) {
    // The modem answers its second handshake with a platform and a country
    // that no list holds: the flags of the first handshake let it through.
    ModemConfig config;
    config.commandRate = 115200;
    WatchedModem modem(config);
    // The first identification byte is the country and the second the platform, so this modem now
    // claims country 7 and platform 99. The change waits for the loader, because the first
    // handshake still has to see the reference values.
    modem.onceLoaderInstalled = [](ModemConfig& changed) { changed.identification = {0x07, 99, 0x00, 0x01}; };
    VirtualFixture fixture(modem);

    EXPECT_EQ(run({"/Q", "/B=115200"}), 0);
    EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
}

// One failure of the modem's, as a change to the reference modem.
struct Failure {
    const char* name;
    // Applied before the run starts, so it is in force for both downloads. Empty when the fault
    // belongs to faultOnceLoaderIn.
    std::function<void(ModemConfig&)> modemFault;
    std::function<void(ModemConfig&)> faultOnceLoaderIn;  // applies to the modem-code download only
    // The value left in currentResult. It is signed, so a modem byte of 80h or above appears here
    // as a negative number.
    ResultCode result;
    // What the program returns: the low eight bits of the result. A result of -1 leaves as 255,
    // -56 as 200 and -112 as 144.
    int exitCode;
    std::string stoppedAfter;  // what the phases printed last
};

// The bar before its first mark, cut by bytes and not by characters: 2 spaces, 50 cells of 3 bytes
// and 50 backspaces make 202 bytes.
const std::string barOutline = progressBar.substr(0, 2 + 50 * 3 + 50);

// The phases' last text for a chain that stopped at each point.
const std::string looking = "  Looking for modem...\n";
const std::string erasing = "  Erasing *FLASH* memory\n";
// Ends with the cursor hidden and no newline: the loader's stream draws no bar, so nothing else is
// printed until the stream is over.
const std::string inLoader = "  Transmitting Loader...\n" + hideCursor;
const std::string loaderCrc = "  Modem Calculating CRC...\n";
// The leading newline ends the line of the bar, which the loader's version of this text does not
// need.
const std::string modemCodeCrc = "\n  Modem Calculating CRC...\n";
// One mark stands for 6,397 bytes of the stream (fifteen make 95,955). A stream that stops near
// byte 20,000 has therefore passed 3 marks, and one that stops near byte 200,000 has passed 31.
std::string inBarAfterMarks(int marks) {
    return "  Transmitting Modem Code...\n" + hideCursor + barOutline + repeated("\xE2\x96\x88", marks);
}

// Runs one failure from start to end, with /P because the stoppedAfter texts are the verbose ones.
// The last check ties stoppedAfter to the newline and the cursor command that close the run, so a
// "Looking for modem" line from the first handshake cannot pass for a stop in the second.
void expectFailure(const Failure& f) {
    SCOPED_TRACE(f.name);
    ModemConfig config;
    config.commandRate = 115200;
    if (f.modemFault) f.modemFault(config);
    WatchedModem modem(config);
    if (f.faultOnceLoaderIn) modem.onceLoaderInstalled = f.faultOnceLoaderIn;
    VirtualFixture fixture(modem);

    EXPECT_EQ(run({"/P", "/B=115200"}), f.exitCode);
    EXPECT_EQ(currentResult, f.result);
    EXPECT_FALSE(vup::sim::modemWholeGoodDownload(modem.model()));
    // A failed run has to give the serial port back just as a good one does.
    EXPECT_FALSE(serialInstalled());
    // Then the run's newline (an empty line, or the end of the bar's line)
    // and the cursor back.
    EXPECT_NE(fixture.output().find(f.stoppedAfter + "\n" + showCursor), std::string::npos) << fixture.output();
}

// Builds an active fault that strikes once the modem has taken the given number of bytes of the
// chosen stream.
StreamFault after(std::uint32_t byte, StreamChoice stream) { return StreamFault{true, byte, stream}; }

// The whole handshake has three outcomes here: 16 for the platform, 18 for the country and 15 for
// everything else that goes wrong. In each row the run stops before any status byte, so the
// "Looking" line is the last one printed.
TEST(Download, HandshakeFailuresEndTheRunWithTheirCode) {
    const Failure failures[] = {
        {"silent modem", [](ModemConfig& m) { m.silent = true; }, nullptr, HandshakeFailed, 15, looking},
        {"no acknowledgement", [](ModemConfig& m) { m.ackByte = std::nullopt; }, nullptr, HandshakeFailed, 15, looking},
        {"wrong echo", [](ModemConfig& m) { m.echoByte = 0x54; }, nullptr, HandshakeFailed, 15, looking},
        {"echo inside the probe pause", [](ModemConfig& m) { m.echoDelay = 30 * millisecondNs; }, nullptr,
         HandshakeFailed, 15, looking},
        {"platform 7, country 5",
         [](ModemConfig& m) {
             // Country 5, then platform 7: the platform alone decides this row.
             m.identification = {0x05, 0x07, 0x00, 0x01};
         },
         nullptr, PlatformNotCompatible, 16, looking},
        {"platform 13, country 1",
         [](ModemConfig& m) {
             // Platform 13 is accepted, which lets the country be judged; country 1 is then what
             // fails.
             m.identification = {0x01, 0x0D, 0x00, 0x01};
         },
         nullptr, CountryNotCompatible, 18, looking},
        {"platform 2, country 0, third byte 01h",
         [](ModemConfig& m) {
             // The third byte is a fault of the handshake itself, so it gives 15 and not one of
             // the codes for platform or country.
             m.identification = {0x00, 0x02, 0x01, 0x01};
         },
         nullptr, HandshakeFailed, 15, looking},
        {"identification cut short",
         [](ModemConfig& m) {
             // Three bytes where four are expected: the PC waits for the last one and gives up.
             m.identification = {0xE2, 0x0C, 0x00};
         },
         nullptr, HandshakeFailed, 15, looking},
        {"second handshake refused: third byte 01h", nullptr,
         [](ModemConfig& m) {
             // The second handshake lets an unknown platform and country through, but the third
             // byte still counts there.
             m.identification = {0xE2, 0x0C, 0x01, 0x01};
         },
         HandshakeFailed, 15, looking},
    };
    for (const Failure& f : failures) expectFailure(f);
}

// The text printed last tells the two status bytes apart: "Erasing" appears once the first has
// come, so a modem that sends neither stops at "Looking". The same faults are used for the loader
// and, through the second callback, for the modem code.
TEST(Download, StatusAndVerdictFailuresEndTheRunWithTheirCode) {
    const Failure failures[] = {
        {"second status byte 27", [](ModemConfig& m) { m.secondStatus = 27; }, nullptr, BlockEraseError, 27, erasing},
        {"second status byte 27 before the modem code", nullptr, [](ModemConfig& m) { m.secondStatus = 27; },
         BlockEraseError, 27, erasing},
        {"second status byte FFh: a negative code", [](ModemConfig& m) { m.secondStatus = 0xFF; }, nullptr, -1, 255,
         erasing},
        {"no status byte at all",
         [](ModemConfig& m) {
             m.firstStatus = std::nullopt;
             m.secondStatus = std::nullopt;
         },
         nullptr, ModemNotResponding, 13, looking},
        {"no second status byte", [](ModemConfig& m) { m.secondStatus = std::nullopt; }, nullptr, ModemNotResponding,
         13, erasing},
        {"no loader verdict", [](ModemConfig& m) { m.verdictSilent = true; }, nullptr, ModemNotResponding, 13,
         loaderCrc},
        {"loader verdict 25", [](ModemConfig& m) { m.verdictOverride = 25; }, nullptr, BadCrc, 25, loaderCrc},
        {"modem-code verdict 25", nullptr, [](ModemConfig& m) { m.verdictOverride = 25; }, BadCrc, 25, modemCodeCrc},
        {"modem-code verdict C8h: a negative code", nullptr, [](ModemConfig& m) { m.verdictOverride = 0xC8; }, -56, 200,
         modemCodeCrc},
        {"no modem-code verdict", nullptr, [](ModemConfig& m) { m.verdictSilent = true; }, ModemNotResponding, 13,
         modemCodeCrc},
    };
    for (const Failure& f : failures) expectFailure(f);
}

// Standard output to a pipe or a file: no backspaces, cells or cursor
// controls, but a line per ten per cent, and a transfer cut short leaves
// its last line ended all the same.
TEST(Download, ProgressGoesToALogAsALinePerTenPerCent) {
    // Eleven lines, from 0% to 100%. Each has 19 characters before its number, so cutting at the
    // position of "40%" less 19 keeps the whole lines from 0% to 30%, which is how far the
    // interrupted transfer gets.
    std::string lines;
    for (int percent = 0; percent <= 100; percent += 10) {
        lines += "  Modem code sent: " + std::to_string(percent) + "%\n";
    }
    struct Case {
        const char* name;
        std::function<void(ModemConfig&)> modemFault;
        int exitCode;
        std::string tail;  // from the modem code's first line to the end
    };
    const Case cases[] = {
        {"whole download", nullptr, 0,
         "  Transmitting Modem Code...\n" + lines +
             "  Modem Calculating CRC...\n\n  Modem reports successful download!\n"},
        // Byte 100,000 lies past the fifteenth interval (95,955), short of the twentieth.
        {"in-stream 28 after 100,000 bytes",
         [](ModemConfig& m) {
             m.statusAfter = after(100000, StreamChoice::modemCode);
             m.statusAfterByte = 28;
         },
         28, "  Transmitting Modem Code...\n" + lines.substr(0, lines.find("40%") - 19) + test::resultMessages.at(28)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemConfig config;
        config.commandRate = 115200;
        if (c.modemFault) c.modemFault(config);
        ModemFarEnd modem(config);
        VirtualFixture fixture(modem);
        std::string log;
        // The run writes through this address, so the string has to live until the run is over.
        consoleCaptureAsLog(&log);

        EXPECT_EQ(run({"/P", "/B=115200"}), c.exitCode);
        const std::size_t start = log.find("  Transmitting Modem Code...");
        // Asserted because substr() throws when it is given npos as its start.
        ASSERT_NE(start, std::string::npos) << log;
        EXPECT_EQ(log.substr(start), c.tail);
        // Looks for any one of three bytes: the backspace, the escape that opens a cursor command,
        // and E2h, the first byte of both kinds of bar cell.
        EXPECT_EQ(log.find_first_of("\b\x1b\xE2"), std::string::npos) << log;
    }
}

TEST(Download, StreamFailuresEndTheRunWithTheirCode) {
    std::vector<Failure> failures;
    // Each status from 24 to 29, met in mid-stream, is both the result and the exit code. The
    // lambda takes status by value because it runs after this loop has ended.
    for (std::uint8_t status = 24; status <= 29; ++status) {
        failures.push_back({"in-stream status of the loader",
                            [status](ModemConfig& m) {
                                m.statusAfter = after(3000, StreamChoice::loader);
                                m.statusAfterByte = status;
                            },
                            nullptr, status, status, inLoader});
    }
    const Failure more[] = {
        {"in-stream 25 in the modem code, after the third mark",
         [](ModemConfig& m) {
             // Three marks are 19,191 bytes and four are 25,588, so the stop at 20,000 leaves
             // exactly three on the bar.
             m.statusAfter = after(20000, StreamChoice::modemCode);
             m.statusAfterByte = 25;
         },
         nullptr, BadCrc, 25, inBarAfterMarks(3)},
        {"an unlisted byte while the ring drains comes back as it is",
         [](ModemConfig& m) {
             // 41h is 65 and has no message of its own; it passes through unchanged as result and
             // exit code.
             m.statusAfter = after(3000, StreamChoice::loader);
             m.statusAfterByte = 0x41;
         },
         nullptr, 0x41, 0x41, inLoader},
        {"a byte of 80h or above: a negative code",
         [](ModemConfig& m) {
             // 90h is 144, which as a signed byte is 144 - 256 = -112; the exit code shows 144
             // again.
             m.statusAfter = after(3000, StreamChoice::loader);
             m.statusAfterByte = 0x90;
         },
         nullptr, -112, 144, inLoader},
        {"20 in mid-stream is no success",
         [](ModemConfig& m) {
             // 14h is 20, the code for success at the verdict. Before the stream is complete it
             // must not end the run as a success, so it becomes 31. Byte 3,000 is short of the
             // first mark at 6,397, hence the bar without marks.
             m.statusAfter = after(3000, StreamChoice::modemCode);
             m.statusAfterByte = 0x14;
         },
         nullptr, UnknownMessage, 31, inBarAfterMarks(0)},
        {"0 in mid-stream is no finished stream",
         [](ModemConfig& m) {
             // Zero must not be mistaken for a stream that came to its end with nothing to report,
             // so it too becomes 31.
             m.statusAfter = after(3000, StreamChoice::loader);
             m.statusAfterByte = 0x00;
         },
         nullptr, UnknownMessage, 31, inLoader},
        {"XOFF and never XON in the loader", [](ModemConfig& m) { m.xoffForever = after(2000, StreamChoice::loader); },
         nullptr, ModemNotResponding, 13, inLoader},
        {"XOFF and never XON in the modem code",
         [](ModemConfig& m) { m.xoffForever = after(200000, StreamChoice::modemCode); }, nullptr, ModemNotResponding,
         13, inBarAfterMarks(31)},
        {"line cut in the modem code: all of it is queued, no verdict comes",
         [](ModemConfig& m) { m.lineCut = after(100000, StreamChoice::modemCode); }, nullptr, ModemNotResponding, 13,
         modemCodeCrc},
    };
    failures.insert(failures.end(), std::begin(more), std::end(more));
    for (const Failure& f : failures) expectFailure(f);
}

// Bytes ahead of the acknowledgement are skipped until the right one comes, even FFh and 14h,
// which would mean failure or success if they were read as a status.
TEST(Download, NoiseBeforeTheAcknowledgementChangesNothing) {
    ModemConfig config;
    config.commandRate = 115200;
    config.noise.push_back({.trigger = vup::sim::NoiseTrigger::beforeAck, .bytes = {0x41, 0x00, 0x55, 0xFF, 0x14}});
    ModemFarEnd modem(config);
    VirtualFixture fixture(modem);

    EXPECT_EQ(run({"/Q", "/B=115200"}), 0);
    EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
}

// --- The phases one at a time, where their waits are exact in ticks. ---

// The instant the last byte from the modem arrived before `before`.
SimTime lastArrivalBefore(SimTime before) {
    // Stays at -1 when nothing has arrived; callers must check for that before using it as a time.
    // A byte counts from the moment its last bit is in, and one that ends exactly at the bound is
    // included.
    SimTime last = -1;
    for (const LineTraceEntry& entry : lineTrace()) {
        if (entry.direction == LineDirection::toPc && entry.end <= before) last = entry.end;
    }
    return last;
}

// The number of the last tick at or before `when`.
std::int64_t tickAt(SimTime when) {
    // Counts up through tickDeadlineNs() instead of dividing, so its tick borders are the very
    // ones the timers use. An instant before the first deadline gives 0.
    std::int64_t tick = 0;
    while (tickDeadlineNs(tick + 1) <= when) ++tick;
    return tick;
}

// Calls lookForModem() directly, without the program around it, so its waits can be checked to the
// tick. The rows also check which bytes the PC sends after the probe: the command and guard pair
// when it accepts the modem, a single 00h when it refuses it, nothing when there was no valid
// echo.
TEST(LookForModem, WaitsAndReturns) {
    struct Case {
        const char* name;
        std::function<void(ModemConfig&)> fault;
        bool returned;
        ResultCode result;
        // Ticks from the call to the return, or (when the return follows the
        // last byte from the modem) from that byte to the return.
        std::optional<std::int64_t> ticksFromCall;
        std::optional<std::int64_t> ticksFromLastByte;
        std::vector<std::uint8_t> sentAfterProbe;
    };
    const Case cases[] = {
        {"accepted: command 2 and the first guard pair, 22 last",
         nullptr,
         1,
         ErasureComplete,
         std::nullopt,
         std::nullopt,
         {0x02, 0x4C, 0x44}},
        {"silent modem: 15 after the whole handshake and the probe pause",
         [](ModemConfig& m) { m.silent = true; },
         0,
         HandshakeFailed,
         180 + 2,
         std::nullopt,
         {}},
        {"wrong echo: 15 exactly 180 ticks after the start",
         [](ModemConfig& m) { m.echoByte = 0x54; },
         0,
         HandshakeFailed,
         180,
         std::nullopt,
         {}},
        {"refused: no status byte is awaited",
         [](ModemConfig& m) {
             // The refusal comes in the same tick as the last identification byte, which shows
             // that the PC does not go on to wait for a status.
             m.identification = {0x05, 0x07, 0x00, 0x01};
         },
         0,
         PlatformNotCompatible,
         std::nullopt,
         0,
         {0x00}},
        {"no status byte at all: 13 once the first status wait is over",
         [](ModemConfig& m) {
             m.firstStatus = std::nullopt;
             m.secondStatus = std::nullopt;
         },
         0,
         ModemNotResponding,
         std::nullopt,
         statusWaitTicks,
         {0x02, 0x4C, 0x44}},
        {"no second status byte: 13 once the second wait is over",
         [](ModemConfig& m) { m.secondStatus = std::nullopt; },
         0,
         ModemNotResponding,
         std::nullopt,
         statusWaitTicks,
         {0x02, 0x4C, 0x44}},
        {"a slow erase is waited for",
         [](ModemConfig& m) { m.loaderEraseTime = 40 * secondNs; },
         1,
         ErasureComplete,
         std::nullopt,
         std::nullopt,
         {0x02, 0x4C, 0x44}},
        {"second status byte 20 is a failure",
         [](ModemConfig& m) { m.secondStatus = 0x14; },
         0,
         DownloadSucceeded,
         std::nullopt,
         0,
         {0x02, 0x4C, 0x44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemConfig config;
        if (c.fault) c.fault(config);
        ModemFarEnd modem(config);
        VirtualFixture fixture(modem);
        // No argument parsing happens here, so the test sets the flag itself; the output check at
        // the end counts on the quiet form.
        verbose = 0;
        ASSERT_TRUE(fixture.install());

        const std::int64_t start = fixture.ticks();
        EXPECT_EQ(lookForModem(loaderCommand, loaderVariant), c.returned);
        // Taken before the clock is run on further down; the checks on the wait need the moment of
        // the return itself.
        const SimTime returnedAt = fixture.now();
        EXPECT_EQ(currentResult, c.result);
        if (c.ticksFromCall) {
            EXPECT_EQ(fixture.ticksSince(start), *c.ticksFromCall);
        }
        if (c.ticksFromLastByte) {
            const SimTime last = lastArrivalBefore(returnedAt + 1);
            ASSERT_GE(last, 0);
            // Compares tick numbers and not elapsed time: the last byte may arrive in the middle
            // of a tick, while the timer counts whole tick borders.
            EXPECT_EQ(tickAt(returnedAt) - tickAt(last), *c.ticksFromLastByte);
            if (*c.ticksFromLastByte > 0) {
                // A wait that ran out can end only when a tick falls, so the return must lie
                // exactly on a tick border. With 0 ticks the return follows a byte, which can come
                // at any point in a tick.
                EXPECT_EQ(returnedAt, tickDeadlineNs(tickAt(returnedAt)));
            }
        }
        // Lets bytes still queued or on the line at the return reach the modem, so that they
        // appear in the trace.
        fixture.runFor(10 * millisecondNs);
        std::vector<std::uint8_t> sent;
        bool afterProbe = false;
        for (const LineTraceEntry& entry : lineTrace()) {
            if (entry.direction != LineDirection::toFarEnd) continue;
            if (afterProbe) sent.push_back(entry.sent);
            // The probe is recognised by its rate of 19,200. The flag is set after the push above,
            // so the probe itself is left out of the list and everything the PC sends later is in
            // it.
            if (entry.senderBaud == 19200) afterProbe = true;
        }
        EXPECT_EQ(sent, c.sentAfterProbe);
        EXPECT_EQ(fixture.output(), "  Looking for modem...\n");
    }
}

// Quiet mode still reads the first status byte and succeeds; it just prints no line for it.
TEST(LookForModem, ShowsTheFirstStatusByteOnlyWhenVerbose) {
    for (const std::int16_t verbosity : {1, 0}) {
        ModemFarEnd modem;
        VirtualFixture fixture(modem);
        verbose = verbosity;
        ASSERT_TRUE(fixture.install());
        EXPECT_TRUE(lookForModem(loaderCommand, loaderVariant));
        EXPECT_EQ(fixture.output(),
                  verbosity != 0 ? "  Looking for modem...\n  Erasing *FLASH* memory\n" : "  Looking for modem...\n");
    }
}

// The wait is 108 ticks with the end excluded: a byte at tick 107 is taken, while one at tick 108
// finds the timer already at zero and gives 13. The first byte settles the matter whatever its
// value, and 20 is the one that returns true.
TEST(AwaitVerdict, TakesTheFirstByteWithinItsTicks) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> byteAtTick;  // of the wait
        std::uint8_t byte;
        bool returned;
        ResultCode result;
        std::int64_t ticks;
    };
    const Case cases[] = {
        {"20 in time", 50, 0x14, 1, DownloadSucceeded, 50},
        {"20 in the last tick before zero", 107, 0x14, 1, DownloadSucceeded, 107},
        {"20 in the instant the timer reaches zero", 108, 0x14, 0, ModemNotResponding, 108},
        {"nothing", std::nullopt, 0, 0, ModemNotResponding, 108},
        {"25", 3, 0x19, 0, BadCrc, 3},
        {"0", 3, 0x00, 0, 0, 3},
        {"FFh as a negative code", 3, 0xFF, 0, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        VirtualFixture fixture(peer);
        ASSERT_TRUE(fixture.install());
        // Puts the start on a tick border, so that the byte and the timer are counted from the
        // same instant.
        fixture.runTicks(2);
        const std::int64_t start = fixture.ticks();
        if (c.byteAtTick) lineAddNoise(tickDeadlineNs(start + *c.byteAtTick), c.byte);

        EXPECT_EQ(awaitVerdict(), c.returned);
        EXPECT_EQ(currentResult, c.result);
        EXPECT_EQ(fixture.ticksSince(start), c.ticks);
    }
}

// The reset pause neither reads nor throws away what arrives, and it sends nothing. The received
// bytes include 13h and 11h, the XOFF and XON codes, which must be kept as data like the rest.
TEST(WaitForModemReset, Lasts23TicksWhateverArrivesAndKeepsIt) {
    ScriptedPeer peer;
    peer.sendAt(100 * millisecondNs, {0x5A, 0x13, 0x11}, 57600);
    VirtualFixture fixture(peer);
    verbose = 0;
    // Set to a known value beforehand, so the check below can show that the pause leaves the
    // loader's result alone.
    currentResult = DownloadSucceeded;
    ASSERT_TRUE(fixture.install());
    fixture.runTicks(1);
    const std::int64_t start = fixture.ticks();

    EXPECT_TRUE(waitForModemReset());

    EXPECT_EQ(fixture.ticksSince(start), 23);  // the protocol's figure, not the code's constant
    EXPECT_EQ(currentResult, DownloadSucceeded);
    EXPECT_EQ(fixture.output(), "  Waiting for modem to reset...\n");
    EXPECT_EQ(serialTxWaiting(), 0);
    std::vector<std::uint8_t> kept;
    std::uint8_t byte = 0;
    while (serialGetByte(byte)) kept.push_back(byte);
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{0x5A, 0x13, 0x11}));
}

TEST(TransmitPhases, SwitchFlowControlOnAndStopWithoutVerdictOnAnEarlyEnd) {
    struct Case {
        const char* name;
        // Both phases share this signature, so one table can drive them.
        bool (*phase)();
        std::int16_t verbosity;
        std::string output;
    };
    const Case cases[] = {
        {"loader, quiet", transmitLoader, 0, ""},
        {"loader, verbose", transmitLoader, 1, "  Transmitting Loader...\n" + hideCursor},
        {"modem code, verbose", transmitModemCode, 1, "  Transmitting Modem Code...\n" + hideCursor + barOutline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        VirtualFixture fixture(peer);
        verbose = c.verbosity;
        ASSERT_TRUE(fixture.install());
        // A bad line checksum while the stream is under way.
        lineRunAt(20 * millisecondNs, [] { uartReceivedByte(24); });
        // Checked before the call: without it, flow control left on from earlier would make the
        // check after the phase meaningless.
        EXPECT_FALSE(xonXoffEnabled);

        const std::int64_t start = fixture.ticks();
        EXPECT_EQ(c.phase(), 0);

        EXPECT_TRUE(xonXoffEnabled);
        EXPECT_EQ(currentResult, BadLineChecksum);
        // The status byte comes in within the first tick and the phase returns in that same tick;
        // a wait for a verdict would have let ticks pass.
        EXPECT_EQ(fixture.ticksSince(start), 0);  // no verdict wait
        EXPECT_EQ(fixture.output(), c.output);
    }
}

}  // namespace
}  // namespace vup::test
