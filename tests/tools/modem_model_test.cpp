// The simulated modem against scripted PC sides, in the model's own time.
//
// A Bench is the line between a PC side and the model: the PC side sends
// bytes back to back at a rate and listens at a rate; the model's bytes
// arrive a byte time after it hands them over. playDownload() is a PC side
// that does a whole download the way the downloader does and writes down
// what it heard, so that each case reads as one line of conversation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flash_hex.h"
#include "image/image.h"
#include "modem_model.h"
#include "record_builder.h"
#include "support/image_bytes.h"

namespace vup::sim {
namespace {

// Plays the PC's end of a download against ModemModel in virtual time and compares what the PC
// hears, written as text, with the conversation expected. A bench begins with startBench; after
// that sending and listening move its clock through runTo, which lets the modem act at its own
// moments and queues its output in heard, from where pcHear and pcPending take it in order.
// playDownload joins two playPhase calls, each a handshake, a stream and a verdict. Other tests
// use the bench directly for delays, command mode and buffer thresholds, and one checks the
// flash's hex text without it.
constexpr std::uint8_t probe = 0x55;
constexpr std::uint8_t xoff = 0x13;
constexpr std::uint8_t xon = 0x11;
const std::vector<std::uint8_t> wake = {'A', 'T', '*', 'D', 'L', 'O', 'A', 'D', '*', '\r'};

// Keeps the rate the modem sent at, because whether the byte is readable depends on the rate the
// PC listens at when it takes it.
struct Heard {
    SimTime at;  // the byte's end on the line
    std::uint8_t byte;
    std::uint32_t baud;
};

// The clock only moves forward. Entries of heard before `unread` have been taken by the PC, the
// others are still to come or waiting. A bench can be copied to continue one situation in two
// ways.
struct Bench {
    ModemModel modem;
    SimTime now = 0;
    std::vector<Heard> heard;
    std::size_t unread = 0;
};

// Takes at most one byte, so it has to follow each call that may make the modem answer. The byte
// counts as heard one byte time later, when its last bit is through.
void takeOutput(Bench& bench) {
    std::uint8_t byte = 0;
    std::uint32_t baud = 0;
    if (modemTakeOutput(bench.modem, bench.now, byte, baud))
        bench.heard.push_back({bench.now + byteTime(baud), byte, baud});
}

// Everything the modem does by itself up to `until`; the clock ends there.
void runTo(Bench& bench, SimTime until) {
    for (;;) {
        // An event may already be due when the call comes; the maximum keeps the clock from
        // running back to it. Events exactly at `until` still belong to this run.
        const SimTime next = std::max(modemNextEventTime(bench.modem), bench.now);
        if (next > until) break;
        bench.now = next;
        modemAdvance(bench.modem, bench.now);
        takeOutput(bench);
        // An event that stays due after the modem has been advanced would keep this loop at the
        // same moment for ever, so it fails the test and leaves.
        ASSERT_GT(modemNextEventTime(bench.modem), bench.now) << "the model does not move on at " << bench.now;
    }
    // With `until` in the past the clock stays where it is. Otherwise the modem is brought up to
    // the quiet time after its last event as well.
    bench.now = std::max(bench.now, until);
    modemAdvance(bench.modem, bench.now);
    takeOutput(bench);
}

void pcSend(Bench& bench, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
    for (std::uint8_t byte : bytes) {
        // A byte reaches the modem at its end, so the byte time passes first, with the modem
        // working meanwhile. The ten bytes of the wake sequence move the clock on by ten byte
        // times.
        runTo(bench, bench.now + byteTime(baud));
        modemReceive(bench.modem, byte, baud, bench.now);
        takeOutput(bench);
    }
}

// The next byte to reach the PC within `within`, as a PC listening at
// `listenBaud` hears it (FFh when framed at another rate).
std::optional<std::uint8_t> pcHear(Bench& bench, SimTime within, std::uint32_t listenBaud) {
    // A wait of 0 is allowed and takes only a byte that has arrived by now.
    const SimTime deadline = bench.now + within;
    for (;;) {
        // Bytes already queued come first. One that ends after the deadline stays in the queue for
        // a later call.
        if (bench.unread < bench.heard.size() && bench.heard[bench.unread].at <= deadline) {
            const Heard byte = bench.heard[bench.unread++];
            // The clock moves to the end of the byte, which lets callers read the arrival time
            // from it. It does not move for a byte that arrived earlier and was waiting.
            runTo(bench, byte.at);
            return byte.baud == listenBaud ? byte.byte : 0xFF;
        }
        const SimTime next = modemNextEventTime(bench.modem);
        if (next > deadline) {
            // No event of the modem is left before the deadline, so the whole wait passes. The
            // queue is looked at once more because this run may itself have taken a byte from the
            // modem; a caller that gets nothing finds the clock at the deadline.
            runTo(bench, deadline);
            if (bench.unread < bench.heard.size() && bench.heard[bench.unread].at <= deadline) continue;
            return std::nullopt;
        }
        // Goes only as far as the next event and then looks at the queue again, so that the clock
        // does not run past the arrival of a byte.
        runTo(bench, std::max(next, bench.now));
    }
}

// A byte that reached the PC by now, if any.
std::optional<std::uint8_t> pcPending(Bench& bench, std::uint32_t listenBaud) {
    // Unlike pcHear this does not move the clock: a byte still on its way is left alone. That
    // makes it fit to be asked between two bytes of a stream without slowing the sender.
    if (bench.unread < bench.heard.size() && bench.heard[bench.unread].at <= bench.now) {
        const Heard byte = bench.heard[bench.unread++];
        return byte.baud == listenBaud ? byte.byte : 0xFF;
    }
    return std::nullopt;
}

// Replaces the modem, the queue and the clock together, so nothing of an earlier conversation is
// left; the model's time starts at 0 like the bench's.
void startBench(Bench& bench, const ModemConfig& config) {
    bench = Bench{};
    modemInit(bench.modem, config, 0);
}

std::string hex(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

bool hasEvent(const ModemModel& modem, ModemEventKind kind) {
    const auto& events = modemEvents(modem);
    return std::any_of(events.begin(), events.end(), [kind](const ModemEvent& event) { return event.kind == kind; });
}

// Small valid streams: the loader's and the modem code's shapes in miniature.
const std::vector<std::uint8_t>& smallLoader() {
    // Built once and shared by reference; a test that spoils the stream works on a copy.
    static const std::vector<std::uint8_t> stream = buildStream({{0xC000, 300}, {0xFFFF, 16}}, 0xFFFF, 7);
    return stream;
}
const std::vector<std::uint8_t>& smallModemCode() {
    static const std::vector<std::uint8_t> stream =
        buildStream({{0x8000, 2000}, {0x8F60, 37}, {0xFFFF, 16}}, 0x8000, 11);
    return stream;
}

// The PC side of a whole download. Its defaults are right; each mistake
// the modem must catch is one field.
struct PcPlan {
    // The wake, the commands and the stream go at this rate, and the PC listens at it except
    // around the probe. The probe goes out at 19200 and its echo comes back at 9600, so these two
    // have their own fields.
    std::uint32_t userRate = 57600;
    std::uint32_t probeRate = 19200;
    std::uint32_t echoListenRate = 9600;
    bool modemCodeFirst = false;
    std::vector<std::uint8_t> loaderGuard = {0x4C, 0x44};
    std::vector<std::uint8_t> loaderStream = smallLoader();
    std::vector<std::uint8_t> modemCodeStream = smallModemCode();
    bool honourXoff = true;
    // 0 means no stall. With 100 the PC pauses after a hundred bytes, before it sends the one with
    // index 100.
    std::uint32_t stallAfterByte = 0;  // in the first stream
    SimTime stallTime = 0;
};

// One limit for the whole way from the first wake byte to the last identification byte, not for
// each answer.
constexpr SimTime handshakeLimit = 9900 * millisecond;
constexpr SimTime probePause = 110 * millisecond;
constexpr SimTime statusWait = 10 * second;
constexpr SimTime drainWait = 9900 * millisecond;
// Longer than the modem's gap time-out, which the stall cases place between 1800 and 2500 ms, so
// the 1A after a stream cut short is still heard as its verdict.
constexpr SimTime verdictWait = 5900 * millisecond;
// Longer than the second for which the modem drops what it receives after the loader's verdict; a
// wake sent earlier would be lost.
constexpr SimTime resetPause = 1260 * millisecond;

// Writes down why the conversation stopped; always false.
bool stop(std::string& said, const std::string& why) {
    said += why;
    return false;
}

// Takes four bytes: E2 or 00, a platform from the list, 00, and a last byte of free value. E2 0C
// 00 01 passes, as 0C is 12; E2 07 00 01 does not. The size has to be tested first, since a
// shorter answer has no bytes at the later places.
bool accepted(const std::vector<std::uint8_t>& id) {
    const std::vector<std::uint8_t> platforms = {13, 12, 2, 5, 9};
    return id.size() == 4 && (id[0] == 0xE2 || id[0] == 0x00) &&
           std::find(platforms.begin(), platforms.end(), id[1]) != platforms.end() && id[2] == 0x00;
}

// One handshake and the status bytes; false when the conversation stopped.
bool playHandshake(Bench& bench, const PcPlan& plan, std::uint8_t command, const std::vector<std::uint8_t>& guard,
                   std::string& said) {
    const std::uint32_t rate = plan.userRate;
    const SimTime start = bench.now;
    // What is left of the handshake limit, never below 0, so a late call still takes a byte that
    // is already there.
    auto left = [&] { return std::max<SimTime>(start + handshakeLimit - bench.now, 0); };
    pcSend(bench, wake, rate);
    std::optional<std::uint8_t> ack;
    // Other bytes before the acknowledgement are skipped, such as the noise 41 99 00 in one of the
    // cases. The loop also ends, with no value, when the limit has run out.
    while ((ack = pcHear(bench, left(), rate)) && *ack != 0x06 && *ack != 0x5A && *ack != 0xA5) {
    }
    if (!ack) return stop(said, "ack none");
    said += "ack " + hex(*ack);
    pcSend(bench, {probe}, plan.probeRate);
    const SimTime pauseEnd = bench.now + probePause;
    // Whatever arrives in the 110 ms after the probe is thrown away. The echo normally comes after
    // 150 ms and is heard; with a delay of 50 ms it is lost here, and the conversation ends with
    // "echo none".
    while (pcHear(bench, pauseEnd - bench.now, plan.probeRate)) {
    }
    const std::optional<std::uint8_t> echo = pcHear(bench, left(), plan.echoListenRate);
    said += " | echo " + (echo ? hex(*echo) : std::string("none"));
    // An empty optional differs from the probe too, so a missing echo ends the handshake like a
    // wrong one.
    if (echo != probe) return false;
    said += " | id";
    std::vector<std::uint8_t> id;
    while (id.size() < 4) {
        const std::optional<std::uint8_t> byte = pcHear(bench, left(), rate);
        // When the limit passes, the bytes so far are judged as they are: E2 0C alone is written
        // down and then refused.
        if (!byte) break;
        id.push_back(*byte);
        said += ' ';
        said += hex(*byte);
    }
    if (!accepted(id)) {
        // A single 00 in place of the command tells the modem that the PC declines it; the model
        // logs this as commandRefused.
        pcSend(bench, {0x00}, rate);
        return stop(said, " | refused");
    }
    std::vector<std::uint8_t> commandBytes = {command};
    commandBytes.insert(commandBytes.end(), guard.begin(), guard.end());
    pcSend(bench, commandBytes, rate);
    said += " | status";
    for (int index = 0; index < 2; ++index) {
        const std::optional<std::uint8_t> status = pcHear(bench, statusWait, rate);
        said += " " + (status ? hex(*status) : std::string("none"));
        // Only the second status byte has a fixed value. 1B 16 goes on, while a missing first
        // status moves 16 into the first place and 1A into the second, which stops.
        if (!status || (index == 1 && *status != 0x16)) return false;
    }
    return true;
}

// One handshake, the status bytes, the stream and the verdict; false when
// the conversation stopped.
bool playPhase(Bench& bench, const PcPlan& plan, std::uint8_t command, const std::vector<std::uint8_t>& guard,
               const std::vector<std::uint8_t>& stream, bool first, std::string& said) {
    if (!playHandshake(bench, plan, command, guard, said)) return false;
    const std::uint32_t rate = plan.userRate;
    for (std::size_t index = 0; index < stream.size(); ++index) {
        // Before each stream byte the PC reads what has arrived, without waiting, until nothing is
        // pending. This is how XOFF or a fault byte reaches it in the middle of a stream.
        for (std::optional<std::uint8_t> byte; (byte = pcPending(bench, rate));) {
            if (plan.honourXoff && *byte == xoff) {
                std::optional<std::uint8_t> next;
                // The PC holds back until something other than XOFF comes; a repeated XOFF starts
                // the wait anew. XON lets the stream go on, silence ends it as "held", and another
                // byte is written down as the modem's reason to stop.
                while ((next = pcHear(bench, drainWait, rate)) && *next == xoff) {
                }
                if (!next) return stop(said, " | held");
                if (*next != xon) return stop(said, " | stopped " + hex(*next));
            } else if (*byte != xoff && *byte != xon) {
                // Flow control bytes pass without effect here, which is how a sender that ignores
                // XOFF keeps sending. Other values end the stream at once.
                return stop(said, " | stopped " + hex(*byte));
            }
        }
        // Only the first stream of a download stalls. A byte heard during the stall ends the
        // conversation, as 1A does after 2500 ms; after 1800 ms of silence the stream simply
        // continues.
        if (first && plan.stallAfterByte != 0 && index == plan.stallAfterByte) {
            const std::optional<std::uint8_t> byte = pcHear(bench, plan.stallTime, rate);
            if (byte) return stop(said, " | stopped " + hex(*byte));
        }
        // Sent one at a time, so that the look at pending bytes above comes between each two of
        // them.
        pcSend(bench, {stream[index]}, rate);
    }
    said += " | sent";
    std::optional<std::uint8_t> verdict;
    // An XON or XOFF from the end of the stream may still be on its way and is not the verdict.
    while ((verdict = pcHear(bench, verdictWait, rate)) && (*verdict == xon || *verdict == xoff)) {
    }
    said += " | verdict " + (verdict ? hex(*verdict) : std::string("none"));
    return verdict == 0x14;
}

// The modem code follows only on a loader that was accepted with 14, and after the reset pause.
// With modemCodeFirst command 04 is tried alone, without a loader before it.
std::string playDownload(Bench& bench, const PcPlan& plan) {
    std::string said;
    if (plan.modemCodeFirst) {
        playPhase(bench, plan, 0x04, {0x4D, 0x43}, plan.modemCodeStream, true, said);
        return said;
    }
    if (!playPhase(bench, plan, 0x02, plan.loaderGuard, plan.loaderStream, true, said)) return said;
    runTo(bench, bench.now + resetPause);
    said += " | ";
    playPhase(bench, plan, 0x04, {0x4D, 0x43}, plan.modemCodeStream, false, said);
    return said;
}

const std::string phaseGood = "ack 06 | echo 55 | id E2 0C 00 01 | status 15 16 | sent | verdict 14";
// The second handshake is acknowledged with 5A instead of 06. The rest is the same, and the texts
// must match what the play functions append, separators included.
const std::string secondPhaseGood = "ack 5A | echo 55 | id E2 0C 00 01 | status 15 16 | sent | verdict 14";
const std::string wholeGood = phaseGood + " | " + secondPhaseGood;

TEST(ModemModelDownload, CorrectPcSideIsAcceptedAtEveryRateAndTheFlashHoldsTheModemCode) {
    for (std::uint32_t rate : lineRates) {
        SCOPED_TRACE(rate);
        ModemConfig config;
        config.commandRate = rate;
        Bench bench;
        startBench(bench, config);
        PcPlan plan;
        plan.userRate = rate;
        EXPECT_EQ(playDownload(bench, plan), wholeGood);
        EXPECT_TRUE(modemWholeGoodDownload(bench.modem));
        // The loader's stream was programmed as well; equality shows that nothing of it remains
        // beside the modem code.
        EXPECT_EQ(flashContent(modemFlash(bench.modem)), streamFlashContent(plan.modemCodeStream));
        // Three seconds after the verdict the new code answers in command mode.
        runTo(bench, bench.now + 3 * second);
        EXPECT_EQ(modemState(bench.modem), ModemState::commandMode);
    }
}

TEST(ModemModelDownload, ModemFollowingTheSenderTakesTheWakeRateAsTheUserRate) {
    ModemConfig config;
    // With 0 the modem has no rate of its own. A modem with the default setting leaves a wake at
    // 38400 unanswered, as the conversation cases show; this one answers it and keeps that rate.
    config.commandRate = 0;
    Bench bench;
    startBench(bench, config);
    PcPlan plan;
    plan.userRate = 38400;
    EXPECT_EQ(playDownload(bench, plan), wholeGood);
    EXPECT_EQ(bench.modem.userRate, 38400u);
}

TEST(ModemModelDownload, EmbeddedImagesAreAcceptedAndTheFlashEqualsTheModemCodeData) {
    PcPlan plan;
    plan.loaderStream = vup::test::imageBytes(vup::loaderImage);
    plan.modemCodeStream = vup::test::imageBytes(vup::modemCodeImage);
    // A build without the images gives empty streams. The test is skipped then, before the length
    // is compared.
    if (plan.loaderStream.empty() || plan.modemCodeStream.empty()) GTEST_SKIP() << "no embedded images in this build";
    ASSERT_EQ(plan.modemCodeStream.size(), vup::modemCodeImageLength);
    plan.userRate = 115200;
    ModemConfig config;
    config.commandRate = 115200;
    Bench bench;
    startBench(bench, config);
    EXPECT_EQ(playDownload(bench, plan), wholeGood);
    EXPECT_TRUE(modemWholeGoodDownload(bench.modem));
    EXPECT_EQ(flashContent(modemFlash(bench.modem)), streamFlashContent(plan.modemCodeStream));
}

// One conversation per row: what the modem is told to play or what the PC
// side does wrong, and what the PC side hears.
struct ConversationCase {
    const char* name;
    std::function<void(ModemConfig&)> modem;
    std::function<void(PcPlan&)> pc;
    std::string heard;
    std::optional<ModemEventKind> logged = std::nullopt;
    std::optional<ModemEventKind> neverLogged = std::nullopt;
};

void none(ModemConfig&) {}
void correct(PcPlan&) {}

// `count` must not exceed the stream's length, or the unsigned subtraction wraps. Five bytes are
// just the end-of-file record.
std::vector<std::uint8_t> withoutLast(std::vector<std::uint8_t> stream, std::size_t count) {
    stream.resize(stream.size() - count);
    return stream;
}

// A loader stream whose first data record has its byte `position` changed.
std::vector<std::uint8_t> loaderWithChange(std::size_t position, std::uint8_t value) {
    std::vector<std::uint8_t> stream = smallLoader();
    // Position 0 is the record's count, 1 and 2 its address, 3 its type, and from 4 on come the
    // data. The checksum is left as it was.
    stream[7 + position] = value;  // the 7 bytes of the segment record come first
    return stream;
}

std::vector<std::uint8_t> loaderWithFlippedByte(std::size_t position) {
    std::vector<std::uint8_t> stream = smallLoader();
    // An exclusive or with a value other than 0 changes the byte whatever it was, so the record's
    // checksum no longer fits.
    stream[7 + position] ^= 0x5A;
    return stream;
}

const std::vector<std::uint8_t> loaderWithoutStartRecord = [] {
    std::vector<std::uint8_t> stream = buildStream({{0xC000, 64}}, 0, 3);
    // The end-of-file record takes 5 bytes and the start record 4 + 4 + 1 = 9, so the latter
    // begins 14 bytes before the end.
    stream.erase(stream.end() - 14, stream.end() - 5);  // the start record, 9 bytes, before the end-of-file record
    return stream;
}();

TEST(ModemModelConversation, FaultsAndMistakesGiveTheBytesTheReferenceModemGives) {
    const std::string loaderHandshake = "ack 06 | echo 55 | id E2 0C 00 01 | status 15 16";
    const std::vector<ConversationCase> cases = {
        // Faults of the modem.
        {"silent modem", [](ModemConfig& config) { config.silent = true; }, correct, "ack none"},
        {"no acknowledgement", [](ModemConfig& config) { config.ackByte.reset(); }, correct, "ack none",
         ModemEventKind::probeTimeout},
        {"wrong echo", [](ModemConfig& config) { config.echoByte = 0x54; }, correct, "ack 06 | echo 54"},
        // The echo, and the identification after it, land in the PC's pause.
        {"echo inside the pause", [](ModemConfig& config) { config.echoDelay = 50 * millisecond; }, correct,
         "ack 06 | echo none"},
        {"platform refused",
         [](ModemConfig& config) {
             config.identification = {0xE2, 0x07, 0x00, 0x01};
         },
         correct, "ack 06 | echo 55 | id E2 07 00 01 | refused", ModemEventKind::commandRefused},
        {"identification cut short",
         [](ModemConfig& config) {
             config.identification = {0xE2, 0x0C};
         },
         correct, "ack 06 | echo 55 | id E2 0C | refused"},
        {"odd first status", [](ModemConfig& config) { config.firstStatus = 0x1B; }, correct,
         "ack 06 | echo 55 | id E2 0C 00 01 | status 1B 16 | sent | verdict 14 | "
         "ack 5A | echo 55 | id E2 0C 00 01 | status 1B 16 | sent | verdict 14"},
        {"no first status", [](ModemConfig& config) { config.firstStatus.reset(); }, correct,
         "ack 06 | echo 55 | id E2 0C 00 01 | status 16 1A"},
        {"odd second status", [](ModemConfig& config) { config.secondStatus = 0x1B; }, correct,
         "ack 06 | echo 55 | id E2 0C 00 01 | status 15 1B"},
        {"no second status", [](ModemConfig& config) { config.secondStatus.reset(); }, correct,
         "ack 06 | echo 55 | id E2 0C 00 01 | status 15 none"},
        {"status byte in the stream",
         [](ModemConfig& config) {
             // The choice covers both streams, but the PC stops in the loader's, so the modem code
             // is never sent in this row.
             config.statusAfter = {true, 100, StreamChoice::both};
             config.statusAfterByte = 0x1C;
         },
         correct, loaderHandshake + " | stopped 1C", ModemEventKind::statusFault},
        {"status byte in the modem code only",
         [](ModemConfig& config) {
             // The loader passes untouched, which gives the whole good first phase before the
             // stop. No byte is set here, so the 1B heard is the configuration's default.
             config.statusAfter = {true, 100, StreamChoice::modemCode};
         },
         correct, phaseGood + " | ack 5A | echo 55 | id E2 0C 00 01 | status 15 16 | stopped 1B"},
        {"XOFF and never XON",
         [](ModemConfig& config) {
             // The PC gives up after its drain wait. The modem must not log a gap time-out
             // meanwhile, since it was the modem that told the sender to wait.
             config.xoffForever = {true, 100, StreamChoice::both};
         },
         correct, loaderHandshake + " | held", ModemEventKind::flowOff, ModemEventKind::gapTimeout},
        {"slow flash", [](ModemConfig& config) { config.programmingRate = 500; }, correct, wholeGood,
         ModemEventKind::flowOn},
        {"bad verdict", [](ModemConfig& config) { config.verdictOverride = 0x19; }, correct,
         loaderHandshake + " | sent | verdict 19"},
        {"no verdict", [](ModemConfig& config) { config.verdictSilent = true; }, correct,
         loaderHandshake + " | sent | verdict none"},
        {"line cut",
         [](ModemConfig& config) {
             // The PC notices nothing while it sends: its bytes go out as usual, and only the
             // verdict fails to come.
             config.lineCut = {true, 100, StreamChoice::both};
         },
         correct, loaderHandshake + " | sent | verdict none", ModemEventKind::lineCut},
        {"noise before the acknowledgement",
         [](ModemConfig& config) {
             config.noise = {{NoiseTrigger::beforeAck, {0x41, 0x99, 0x00}}};
         },
         correct, wholeGood},
        {"noise in the stream",
         [](ModemConfig& config) {
             LineNoise noise;
             noise.trigger = NoiseTrigger::afterStreamByte;
             noise.bytes = {0x77};
             noise.afterByte = 50;
             config.noise = {noise};
         },
         correct, loaderHandshake + " | stopped 77"},
        {"noise during the erase",
         [](ModemConfig& config) {
             LineNoise noise;
             noise.trigger = NoiseTrigger::atTime;
             noise.bytes = {0x33};
             // The first status comes about a third of a second after the start and the erase then
             // takes 1.5 s, so at 1 s the PC is waiting for the second status and takes the 33 for
             // it.
             noise.time = 1 * second;
             config.noise = {noise};
         },
         correct, "ack 06 | echo 55 | id E2 0C 00 01 | status 15 33"},
        // Mistakes of the PC side.
        {"wake at another rate", none, [](PcPlan& plan) { plan.userRate = 38400; }, "ack none"},
        {"probe at the wrong rate", none, [](PcPlan& plan) { plan.probeRate = 9600; }, "ack 06 | echo none",
         ModemEventKind::wrongProbe},
        {"echo awaited at the wrong rate", none, [](PcPlan& plan) { plan.echoListenRate = 19200; }, "ack 06 | echo FF"},
        {"wrong guard pair", none,
         [](PcPlan& plan) {
             // This pair belongs to command 04. Sent with command 02 it brings no status at all,
             // and the PC waits in vain for the first one.
             plan.loaderGuard = {0x4D, 0x43};
         },
         "ack 06 | echo 55 | id E2 0C 00 01 | status none", ModemEventKind::commandInvalid},
        {"command 4 before a loader", none, [](PcPlan& plan) { plan.modemCodeFirst = true; },
         "ack 06 | echo 55 | id E2 0C 00 01 | status none", ModemEventKind::commandBeforeLoader},
        {"bad record checksum", none, [](PcPlan& plan) { plan.loaderStream = loaderWithFlippedByte(5); },
         loaderHandshake + " | stopped 18", ModemEventKind::recordError},
        {"record count above 16", none, [](PcPlan& plan) { plan.loaderStream = loaderWithChange(0, 17); },
         loaderHandshake + " | stopped 18", ModemEventKind::recordError},
        {"unknown record type", none, [](PcPlan& plan) { plan.loaderStream = loaderWithChange(3, 0x04); },
         loaderHandshake + " | stopped 18", ModemEventKind::recordError},
        {"XOFF ignored", [](ModemConfig& config) { config.programmingRate = 2000; },
         [](PcPlan& plan) { plan.honourXoff = false; },
         phaseGood + " | ack 5A | echo 55 | id E2 0C 00 01 | status 15 16 | stopped 18", ModemEventKind::lostByte},
        {"stall past the gap time-out", none,
         [](PcPlan& plan) {
             plan.stallAfterByte = 100;
             plan.stallTime = 2500 * millisecond;
         },
         loaderHandshake + " | stopped 1A", ModemEventKind::gapTimeout},
        {"stall within the gap time-out", none,
         [](PcPlan& plan) {
             plan.stallAfterByte = 100;
             plan.stallTime = 1800 * millisecond;
         },
         wholeGood, std::nullopt, ModemEventKind::gapTimeout},
        {"stream stops before its end-of-file record", none,
         [](PcPlan& plan) { plan.loaderStream = withoutLast(smallLoader(), 5); },
         loaderHandshake + " | sent | verdict 1A", ModemEventKind::gapTimeout},
        {"stream without its start record", none, [](PcPlan& plan) { plan.loaderStream = loaderWithoutStartRecord; },
         loaderHandshake + " | sent | verdict 19"},
        {"bytes after the end-of-file record", none,
         [](PcPlan& plan) {
             plan.loaderStream.insert(plan.loaderStream.end(), {0x00, 0x00});
         },
         loaderHandshake + " | sent | verdict 19"},
    };
    for (const ConversationCase& row : cases) {
        SCOPED_TRACE(row.name);
        ModemConfig config;
        row.modem(config);
        PcPlan plan;
        row.pc(plan);
        Bench bench;
        startBench(bench, config);
        EXPECT_EQ(playDownload(bench, plan), row.heard);
        if (row.logged) {
            EXPECT_TRUE(hasEvent(bench.modem, *row.logged)) << modemEventName(*row.logged);
        }
        if (row.neverLogged) {
            EXPECT_FALSE(hasEvent(bench.modem, *row.neverLogged)) << modemEventName(*row.neverLogged);
        }
        // A whole download ends in a good verdict and contains the acknowledgement 5A, which only
        // the second phase gives. An odd first status does not count against it.
        const bool whole = row.heard.ends_with("sent | verdict 14") && row.heard.find("5A") != std::string::npos;
        EXPECT_EQ(modemWholeGoodDownload(bench.modem), whole);
        if (whole) {
            EXPECT_EQ(flashContent(modemFlash(bench.modem)), streamFlashContent(plan.modemCodeStream));
        }
        // The comparison is false for a row that names no event, so a cut line is accepted only
        // where the row expects it.
        EXPECT_EQ(modemLineCut(bench.modem), row.logged == ModemEventKind::lineCut);
    }
}

// The arrival of the next byte equal to `byte` within `within`, skipping others.
std::optional<SimTime> arrivalOf(Bench& bench, std::uint8_t byte, std::uint32_t listenBaud, SimTime within) {
    // Skipped bytes do not extend the wait. The time returned is the bench's clock after pcHear,
    // so it is the arrival only if the caller was listening when the byte came.
    const SimTime deadline = bench.now + within;
    while (bench.now < deadline) {
        const std::optional<std::uint8_t> heard = pcHear(bench, deadline - bench.now, listenBaud);
        if (!heard) return std::nullopt;
        if (*heard == byte) return bench.now;
    }
    return std::nullopt;
}

std::string hearText(Bench& bench, SimTime within, std::uint32_t listenBaud) {
    std::string text;
    // The wait begins anew after each byte: `within` is the silence that ends the text, not its
    // total duration.
    for (std::optional<std::uint8_t> byte; (byte = pcHear(bench, within, listenBaud));)
        text.push_back(static_cast<char>(*byte));
    return text;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Every delay of the reference modem, measured from the PC's last byte (or
// the modem's last answer) to the arrival of the modem's next byte.
TEST(ModemModelTiming, EachAnswerComesAfterItsDelay) {
    constexpr std::uint32_t rate = 57600;
    const SimTime userByte = byteTime(rate);
    const SimTime slack = microsecond;
    Bench bench;
    startBench(bench, ModemConfig{});
    // Both rounds use the same bench, because the modem takes command 04 only after a loader it
    // has accepted.
    for (const bool loader : {true, false}) {
        SCOPED_TRACE(loader ? "loader" : "modem code");
        pcSend(bench, wake, rate);
        SimTime mark = bench.now;
        std::optional<SimTime> at = arrivalOf(bench, loader ? 0x06 : 0x5A, rate, second);
        ASSERT_TRUE(at);
        // The delay runs to the start of the modem's byte and the arrival is its end, hence the
        // added byte time. For the echo that is a byte time at 9600, not at the user rate.
        EXPECT_NEAR(*at - mark, 20 * millisecond + userByte, slack) << "acknowledgement";
        pcSend(bench, {probe}, 19200);
        mark = bench.now;
        at = arrivalOf(bench, probe, 9600, second);
        ASSERT_TRUE(at);
        EXPECT_NEAR(*at - mark, 150 * millisecond + byteTime(9600), slack) << "echo";
        mark = bench.now;
        at = arrivalOf(bench, 0xE2, rate, second);
        ASSERT_TRUE(at);
        EXPECT_NEAR(*at - mark, 50 * millisecond + userByte, slack) << "identification";
        // Lets the other three identification bytes arrive before the command goes out. They stay
        // queued, and arrivalOf skips them in its search for the first status.
        runTo(bench, bench.now + 3 * userByte);
        pcSend(bench,
               loader ? std::vector<std::uint8_t>{0x02, 0x4C, 0x44} : std::vector<std::uint8_t>{0x04, 0x4D, 0x43},
               rate);
        mark = bench.now;
        at = arrivalOf(bench, 0x15, rate, second);
        ASSERT_TRUE(at);
        EXPECT_NEAR(*at - mark, 100 * millisecond + userByte, slack) << "first status";
        mark = bench.now;
        at = arrivalOf(bench, 0x16, rate, 5 * second);
        ASSERT_TRUE(at);
        EXPECT_NEAR(*at - mark, (loader ? 1500 : 4000) * millisecond + userByte, slack) << "erase time";
        pcSend(bench, loader ? smallLoader() : smallModemCode(), rate);
        mark = bench.now;
        at = arrivalOf(bench, 0x14, rate, 3 * second);
        ASSERT_TRUE(at);
        // The last bytes are programmed first, a byte each 25 us.
        EXPECT_NEAR(*at - mark, (loader ? 400 : 1500) * millisecond + userByte, 30 * microsecond) << "check time";
        if (!loader) break;
        // Silent for a second after the loader's verdict, dropping what comes.
        mark = bench.now;
        // The wake is over shortly after 900 ms, still inside the silent second. Listening for
        // another 200 ms leads past its end, so the modem is ready when the next round sends its
        // wake at once.
        runTo(bench, mark + 900 * millisecond);
        pcSend(bench, wake, rate);
        EXPECT_FALSE(arrivalOf(bench, 0x5A, rate, 200 * millisecond)) << "woken while resetting";
        EXPECT_EQ(modemState(bench.modem), ModemState::waitingForWake);
    }
    // Three seconds after the modem code's verdict: command mode, new code.
    const SimTime verdictAt = bench.now;
    runTo(bench, verdictAt + 2900 * millisecond);
    pcSend(bench, bytesOf("ATI\r"), rate);
    // At 2.9 s the modem does not even echo. After three seconds the same command is answered with
    // version 2.00, where a fresh model says 1.00.
    EXPECT_EQ(hearText(bench, 50 * millisecond, rate), "");
    runTo(bench, verdictAt + 3 * second + userByte);
    pcSend(bench, bytesOf("ATI\r"), rate);
    EXPECT_EQ(hearText(bench, 50 * millisecond, rate), "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\n");
}

TEST(ModemModelCommandMode, LinesAreEchoedAndAnswered) {
    struct Row {
        const char* sent;
        const char* heard;
    };
    // The modem repeats each byte it receives, and its answer begins with its own "\r\n" after the
    // repeated carriage return. An empty line gets no answer, and a line feed after the carriage
    // return is only echoed. "A\rT\r" is two lines, each judged alone, so it is not taken for AT.
    const Row rows[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at&f\r", "at&f\r\r\nOK\r\n"},
        {"ATI\r", "ATI\r\r\nMODEM CODE 1.00\r\nOK\r\n"},
        {"HELLO\r", "HELLO\r\r\nERROR\r\n"},
        {"\r", "\r"},
        {"AT\r\n", "AT\r\r\nOK\r\n\n"},
        {"A\rT\r", "A\r\r\nERROR\r\nT\r\r\nERROR\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        Bench bench;
        startBench(bench, ModemConfig{});
        pcSend(bench, bytesOf(row.sent), 57600);
        EXPECT_EQ(hearText(bench, 10 * millisecond, 57600), row.heard);
        EXPECT_EQ(modemState(bench.modem), ModemState::commandMode);
    }
}

TEST(ModemModelCommandMode, TheWakeSequenceCountsOnlyWholeAtTheCommandRate) {
    Bench bench;
    startBench(bench, ModemConfig{});
    std::vector<std::uint8_t> mixed = wake;
    // The ten bytes are complete and in order, but the last six come at 38400 while the modem
    // listens at 57600, so they do not wake it.
    pcSend(bench, {mixed.begin(), mixed.begin() + 4}, 57600);
    pcSend(bench, {mixed.begin() + 4, mixed.end()}, 38400);
    runTo(bench, bench.now + 100 * millisecond);
    EXPECT_EQ(modemState(bench.modem), ModemState::commandMode);
    // Whatever came before it on the line, the whole sequence wakes the modem.
    pcSend(bench, bytesOf("AT"), 57600);
    pcSend(bench, wake, 57600);
    EXPECT_EQ(modemState(bench.modem), ModemState::waitingForProbe);
}

// XOFF goes out when the byte that makes 960 wait has arrived, XON when the
// programming has brought them down to 256; nothing is lost in between.
TEST(ModemModelFlowControl, XoffAndXonComeAtTheirThresholds) {
    ModemConfig config;
    config.commandRate = 115200;
    // The line at 115200 brings bytes faster than 4000 a second can be programmed, so the buffer
    // fills and drains repeatedly during the download.
    config.programmingRate = 4000;
    Bench bench;
    startBench(bench, config);
    PcPlan plan;
    plan.userRate = 115200;
    EXPECT_EQ(playDownload(bench, plan), wholeGood);
    int offs = 0;
    int ons = 0;
    for (const ModemEvent& event : modemEvents(bench.modem)) {
        if (event.kind == ModemEventKind::flowOff) {
            ++offs;
            EXPECT_EQ(event.value, 960u);
        }
        if (event.kind == ModemEventKind::flowOn) {
            ++ons;
            EXPECT_EQ(event.value, 256u);
        }
        EXPECT_NE(event.kind, ModemEventKind::lostByte);
    }
    EXPECT_GE(offs, 2);
    // Equal counts mean that each XOFF was lifted again. The comparison with the bytes heard then
    // shows that the log and the line agree.
    EXPECT_EQ(offs, ons);
    const auto heardXoff =
        std::count_if(bench.heard.begin(), bench.heard.end(), [](const Heard& h) { return h.byte == xoff; });
    EXPECT_EQ(heardXoff, offs);
}

// A caller that comes late (a simulator on a loaded host) advances the model
// in one long step; the XON must still go out at 256 waiting, at the moment
// a caller following every event would have seen it.
TEST(ModemModelFlowControl, OneLongStepSendsXonWhenAndWhereEventByEventSteppingDoes) {
    ModemConfig config;
    config.commandRate = 38400;
    config.programmingRate = 1000;
    Bench punctual;
    startBench(punctual, config);
    PcPlan plan;
    plan.userRate = 38400;
    std::string said;
    ASSERT_TRUE(playHandshake(punctual, plan, 0x02, plan.loaderGuard, said)) << said;
    const std::vector<std::uint8_t> stream = buildStream({{0xC000, 2400}}, 0xC000, 4);
    // Sends single bytes and stops with the one that triggers XOFF, so that the copy is made at
    // the start of the draining.
    for (std::size_t sent = 0; sent < stream.size() && !hasEvent(punctual.modem, ModemEventKind::flowOff); ++sent) {
        pcSend(punctual, {stream[sent]}, 38400);
    }
    ASSERT_TRUE(hasEvent(punctual.modem, ModemEventKind::flowOff));
    // Both benches go on from the same state: one steps from event to event, the other gets a
    // single call for the whole time.
    Bench late = punctual;
    // From 960 down to 256 are 704 bytes, about 0.7 s at 1000 a second, so XON falls well inside
    // the two seconds.
    const SimTime until = punctual.now + 2 * second;
    runTo(punctual, until);
    modemAdvance(late.modem, until);
    // Gives the first XON event, or the end of the model's own log, so the result must be compared
    // with that end before it is used.
    const auto xonOf = [](const ModemModel& modem) {
        const auto& events = modemEvents(modem);
        return std::find_if(events.begin(), events.end(),
                            [](const ModemEvent& event) { return event.kind == ModemEventKind::flowOn; });
    };
    ASSERT_NE(xonOf(punctual.modem), modemEvents(punctual.modem).end());
    ASSERT_NE(xonOf(late.modem), modemEvents(late.modem).end());
    EXPECT_EQ(xonOf(punctual.modem)->value, 256u);
    EXPECT_EQ(xonOf(late.modem)->value, 256u);
    EXPECT_EQ(xonOf(late.modem)->time, xonOf(punctual.modem)->time);
    EXPECT_EQ(modemBufferLevel(late.modem), modemBufferLevel(punctual.modem));
}

TEST(ModemModelFlowControl, AByteThatFindsTheBufferFullIsLost) {
    ModemConfig config;
    config.programmingRate = 1;  // nothing drains while the test runs
    config.xoffLevel = 2000;     // and no XOFF warns the sender
    Bench bench;
    startBench(bench, config);
    PcPlan plan;
    std::string said;
    playPhase(bench, plan, 0x02, plan.loaderGuard, buildStream({{0xC000, 2000}}, 0xC000, 5), true, said);
    EXPECT_EQ(said, "ack 06 | echo 55 | id E2 0C 00 01 | status 15 16 | stopped 18");
    ASSERT_TRUE(hasEvent(bench.modem, ModemEventKind::lostByte));
    const auto& events = modemEvents(bench.modem);
    const auto lost = std::find_if(events.begin(), events.end(),
                                   [](const ModemEvent& event) { return event.kind == ModemEventKind::lostByte; });
    // As nothing drains, the first byte lost is the 1025th of the stream: 1024 found room. The PC
    // hears 18 and stops, which keeps the count of lost bytes at one.
    EXPECT_EQ(lost->value, 1025u);
    EXPECT_EQ(bench.modem.lostBytes, 1u);
}

// With a slow flash the stream is still in the buffer when its last byte
// arrives: the check starts once all of it is programmed.
TEST(ModemModelFlowControl, TheCheckWaitsUntilTheBufferIsProgrammed) {
    ModemConfig config;
    // A hundred bytes a second is 10 ms for each, far slower than they arrive at 57600.
    config.programmingRate = 100;
    Bench bench;
    startBench(bench, config);
    PcPlan plan;
    std::string said;
    const std::vector<std::uint8_t>& stream = smallLoader();
    // At 960 waiting bytes the modem would send XOFF, which the plain pcSend below does not heed.
    ASSERT_LT(stream.size(), 960u) << "no XOFF may interrupt the stream";
    ASSERT_TRUE(playHandshake(bench, plan, 0x02, plan.loaderGuard, said)) << said;
    pcSend(bench, stream, 57600);
    const SimTime streamEnd = bench.now;
    const std::optional<SimTime> verdict = arrivalOf(bench, 0x14, 57600, 10 * second);
    ASSERT_TRUE(verdict);
    // The check alone takes 400 ms, and before it the buffered bytes need 10 ms each. Ten bytes
    // are taken off for those programmed while the stream was still arriving, which makes this a
    // lower bound.
    EXPECT_GE(*verdict - streamEnd, 400 * millisecond + (static_cast<SimTime>(stream.size()) - 10) * 10 * millisecond);
    EXPECT_EQ(flashContent(modemFlash(bench.modem)), streamFlashContent(stream));
}

TEST(ModemModelFlash, HexFileHoldsEveryCellAndReadsBack) {
    // The rows cover an empty flash, a run across the 64 KB boundary at 10000h, and scattered
    // cells up to 10FFEFh, the highest address a segment and an offset can form: FFFF0h + FFFFh.
    const std::vector<std::vector<FlashByte>> contents = {
        {},
        {{0x0FFFE, 0x01}, {0x0FFFF, 0x02}, {0x10000, 0x03}, {0x10001, 0x04}},
        {{0xFFFF0, 0xAA}, {0xFFFFF, 0xBB}, {0x100000, 0xCC}, {0x10FFEF, 0xDD}},
        streamFlashContent(smallModemCode()),
    };
    for (const std::vector<FlashByte>& content : contents) {
        SCOPED_TRACE(content.size());
        const std::string text = flashToHex(content);
        EXPECT_TRUE(text.ends_with(":00000001FF\n"));
        std::vector<FlashByte> back;
        ASSERT_TRUE(flashFromHex(text, back));
        EXPECT_EQ(back, content);
    }
    std::vector<FlashByte> back;
    // The bytes before the checksum add up to 01, so FF would be right and FE must be refused.
    EXPECT_FALSE(flashFromHex(":0100000000FE\n", back)) << "bad checksum";
}

}  // namespace
}  // namespace vup::sim
