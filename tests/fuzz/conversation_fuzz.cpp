// The modem's side of the conversation, any bytes at any moment, against a
// whole run of the program in virtual time. The simulated modem plays its
// part; the input adds what a bad line or a confused modem adds.
//
// Input: two bytes of setting, then instructions of five bytes each
// (operation, byte, 24-bit argument):
//   setting 0: bit rate (low three bits, modulo 5); bit 3 set: /Q, else /P; bit 4 set: a vel.cfg
//              asks the new code for its version after the download
//   setting 1: the modem's programming rate (modulo 6, fastest first)
// An argument that counts PC bytes is taken from the start of the run when
// its top two bits are 0; otherwise it is a small offset around a place
// where hand-overs happen: 1 the end of the loader, 2 the end of the modem
// code, 3 the first handshake.
//   operation 0: the byte reaches the PC once the PC's argument-th byte has reached the modem
//   operation 1: the byte reaches the PC argument x 10 us after the previous such moment
//   operation 2: from the argument-th PC byte on, the modem's next byte is replaced by the byte
//   operation 3: from the argument-th PC byte on, the modem's next byte is lost
//   operation 4: the line is cut after the argument-th PC byte
//   operation 5: at the argument-th PC byte an XOFF reaches the PC, and an XON the byte x 20 ms
//                later (0: never)
//   operation 6: from the argument-th PC byte on, the modem's next byte (and so all after it) is
//                held back by the byte x 5 ms
//   operation 7: the device vanishes after the argument-th PC byte (the line is cut and the
//                backend reports it lost)
//
// Rules, after every run:
//   - it ends within a bound in virtual time; the port and the keyboard are given back, the
//     device taken and given back once, nothing sent after that;
//   - a byte from the modem (other than XON and XOFF) that reaches the PC before the last byte of
//     an image has started on the line ends the run, and it is never a success;
//   - exit 0 only when the whole modem code was sent, followed by nothing but the script;
//   - exit 0 only when the modem's flash holds exactly the modem code, unless the input itself
//     made a 14h (success) reach the PC;
//   - a run in which nothing of the input came into play is a success.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "control/downloader.h"
#include "fuzz_support.h"
#include "image/image.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "record_builder.h"
#include "seam/interruptions.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "support/image_bytes.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/virtual_fixture.h"
#include "support/virtual_line.h"

namespace vup::fuzz {
namespace {

using test::SimTime;

constexpr std::uint8_t successByte = 0x14;
constexpr std::uint32_t pcByteSpan = 330000;  // a little more than a whole run sends
// The slowest whole run (9,600 bps, a modem that programs 1,000 bytes a
// second, every wait at its longest) takes well under half of this.
constexpr SimTime runBoundNs = 30 * 60 * test::secondNs;

const char* const rateOptions[] = {"/B=9600", "/B=19200", "/B=38400", "/B=57600", "/B=115200"};
constexpr std::uint32_t rates[] = {9600, 19200, 38400, 57600, 115200};
constexpr std::uint32_t programmingRates[] = {40000, 16000, 8000, 4000, 2000, 1000};

enum Operation : std::uint8_t {
    noiseAtByte,
    noiseAtTime,
    replaceByte,
    loseByte,
    cutLine,
    xoffThenXon,
    holdByte,
    vanish,
};
constexpr std::uint8_t operationCount = 8;

// Bytes the PC sends in a handshake that goes right: the wake sequence, the
// probe, the command and its guard pair.
const std::uint32_t handshakeBytes = static_cast<std::uint32_t>(vup::sim::ModemConfig{}.wakeSequence.size()) + 1 + 3;
const std::uint32_t loaderEnd = handshakeBytes + loaderImageLength;
const std::uint32_t modemCodeEnd = loaderEnd + handshakeBytes + modemCodeImageLength;

std::uint32_t pcByteOf(std::uint32_t argument) {
    const std::uint32_t offset = argument & 0x3FFFFF;
    switch (argument >> 22) {
    case 0: return offset % pcByteSpan;
    case 1: return loaderEnd - 32 + offset % 64;
    case 2: return modemCodeEnd - 48 + offset % 64;
    default: return offset % 64;
    }
}

struct Instruction {
    Operation operation;
    std::uint8_t byte;
    std::uint32_t argument;
};

// The simulated modem, with the input's faults between it and the line.
class FuzzedModem : public test::FarEnd {
public:
    FuzzedModem(const vup::sim::ModemConfig& config, std::vector<Instruction> atBytes)
        : modem(config), byteInstructions(std::move(atBytes)) {
        std::stable_sort(byteInstructions.begin(), byteInstructions.end(),
                         [](const Instruction& a, const Instruction& b) { return a.argument < b.argument; });
    }

    vup::sim::ModemModel& model() { return modem.model(); }
    bool forgedSuccess() const { return forged; }
    bool changedModemBytes() const { return changed; }
    bool deviceVanished() const { return vanished; }
    std::uint32_t bytesReceived() const { return pcBytes; }

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        modem.receive(byte, pcBaud, now);
        ++pcBytes;
        while (nextInstruction < byteInstructions.size() && byteInstructions[nextInstruction].argument <= pcBytes) {
            apply(byteInstructions[nextInstruction++], now);
        }
    }

    void advance(SimTime now) override {
        if (now >= runBoundNs)
            fail("the run went on past %lld s of virtual time", static_cast<long long>(now / test::secondNs));
        modem.advance(now);
    }

    SimTime nextEventTime() const override {
        const SimTime release = held ? heldUntil : test::simNever;
        return std::min({modem.nextEventTime(), release, runBoundNs});
    }

    bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) override {
        if (held) {
            if (now < heldUntil) return false;
            held = false;
            byte = heldByte;
            baud = heldBaud;
            return true;
        }
        for (;;) {
            if (!modem.takeOutput(now, byte, baud)) return false;
            if (losses > 0) {
                --losses;
                changed = true;
                continue;
            }
            if (!replacements.empty()) {
                byte = replacements.front();
                replacements.erase(replacements.begin());
                changed = true;
                forged |= byte == successByte;
            }
            if (holdsPending > 0) {
                --holdsPending;
                changed = true;
                held = true;
                heldByte = byte;
                heldBaud = baud;
                heldUntil = now + holdNs.front();
                holdNs.erase(holdNs.begin());
                return false;
            }
            return true;
        }
    }

private:
    void apply(const Instruction& instruction, SimTime now) {
        switch (instruction.operation) {
        case noiseAtByte: test::lineAddNoise(now, instruction.byte); break;
        case replaceByte: replacements.push_back(instruction.byte); break;
        case loseByte: ++losses; break;
        case holdByte:
            ++holdsPending;
            holdNs.push_back(instruction.byte * 5 * test::millisecondNs);
            break;
        case vanish:
            if (!vanished) {
                vanished = true;
                test::lineCut();
                uartLineLost({PlatformProblem::hungUp, EIO, ""});
            }
            break;
        case xoffThenXon:
            test::lineAddNoise(now, xoffByte);
            if (instruction.byte != 0) test::lineAddNoise(now + instruction.byte * 20 * test::millisecondNs, xonByte);
            break;
        default: break;
        }
    }

    test::ModemFarEnd modem;
    std::vector<Instruction> byteInstructions;
    std::size_t nextInstruction = 0;
    std::uint32_t pcBytes = 0;
    std::vector<std::uint8_t> replacements;
    int losses = 0;
    int holdsPending = 0;
    std::vector<SimTime> holdNs;
    bool held = false;
    std::uint8_t heldByte = 0;
    std::uint32_t heldBaud = 0;
    SimTime heldUntil = 0;
    bool forged = false;
    bool changed = false;
    bool vanished = false;
};

// The virtual line as the driver's backend, counting what the run asks of
// it: the device is taken once and given back once, and nothing is sent
// while it is not held.
struct BackendUse {
    int installs = 0;
    int removes = 0;
    bool sentWhileNotHeld = false;
    bool held = false;
};
BackendUse backendUse;

PlatformStatus countedInstall(const DownloadSettings& settings) {
    ++backendUse.installs;
    PlatformStatus status = test::virtualSerialBackend()->install(settings);
    backendUse.held = status.ok();
    return status;
}
void countedRemove() {
    ++backendUse.removes;
    backendUse.held = false;
    test::virtualSerialBackend()->remove();
}
void countedTransmit(std::uint8_t byte) {
    backendUse.sentWhileNotHeld |= !backendUse.held;
    test::virtualSerialBackend()->transmit(byte);
}

// The virtual backend with the three calls above in place of its own.
const SerialBackend* countedBackend() {
    static const SerialBackend backend = [] {
        SerialBackend counted = *test::virtualSerialBackend();
        counted.install = countedInstall;
        counted.remove = countedRemove;
        counted.transmit = countedTransmit;
        return counted;
    }();
    return &backend;
}

const std::vector<std::uint8_t>& modemCode() {
    static const std::vector<std::uint8_t> bytes = test::imageBytes(modemCodeImage);
    return bytes;
}

const std::vector<vup::sim::FlashByte>& modemCodeFlash() {
    static const std::vector<vup::sim::FlashByte> content = vup::sim::streamFlashContent(modemCode());
    return content;
}

// Lets the modem finish what it was doing when the run ended (its check
// of the last stream), with nobody listening any more.
void settleModem(vup::sim::ModemModel& modem, SimTime from) {
    const SimTime until = from + 60 * test::secondNs;
    for (;;) {
        std::uint8_t byte = 0;
        std::uint32_t baud = 0;
        while (vup::sim::modemTakeOutput(modem, modem.now, byte, baud)) {
        }
        const SimTime next = vup::sim::modemNextEventTime(modem);
        if (next > until) return;
        vup::sim::modemAdvance(modem, std::max(next, modem.now));
    }
}

const std::vector<std::uint8_t>& loader() {
    static const std::vector<std::uint8_t> bytes = test::imageBytes(loaderImage);
    return bytes;
}

// How an image went out: where it starts among the bytes the PC sent, and
// whether a byte other than XON or XOFF reached the PC before its last
// byte had started on the line. Such a byte is the modem speaking in the
// middle of the stream, never its verdict.
struct ImageSending {
    bool found = false;
    bool whole = false;
    bool interrupted = false;
    std::size_t bytesSentAfter = 0;
};

ImageSending imageSending(const std::vector<std::uint8_t>& image) {
    ImageSending sending;
    const auto& trace = test::lineTrace();
    std::vector<std::size_t> sent;  // trace indexes of the PC's bytes
    for (std::size_t index = 0; index < trace.size(); ++index) {
        if (trace[index].direction == test::LineDirection::toFarEnd) sent.push_back(index);
    }
    const std::size_t probe = std::min<std::size_t>(32, image.size());
    std::size_t start = 0;
    for (;; ++start) {
        if (start + probe > sent.size()) return sending;
        std::size_t matched = 0;
        while (matched < probe && trace[sent[start + matched]].sent == image[matched]) ++matched;
        if (matched == probe) break;
    }
    sending.found = true;
    std::size_t length = 0;
    while (length < image.size() && start + length < sent.size() && trace[sent[start + length]].sent == image[length]) {
        ++length;
    }
    sending.whole = length == image.size();
    sending.bytesSentAfter = sent.size() - start - length;
    const SimTime firstStart = trace[sent[start]].start;
    const SimTime lastStart = trace[sent[start + length - 1]].start;
    for (const test::LineTraceEntry& entry : trace) {
        if (entry.direction != test::LineDirection::toPc || entry.lost) continue;
        if (entry.arrived == xonByte || entry.arrived == xoffByte) continue;
        if (entry.end > firstStart && entry.end < lastStart) sending.interrupted = true;
    }
    return sending;
}

constexpr char versionAnswer[] = "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\n";

// The working directory's vel.cfg: a version query, or none.
void writeScript(bool wanted) {
    if (!wanted) {
        std::remove("vel.cfg");
        return;
    }
    std::FILE* file = std::fopen("vel.cfg", "wb");
    if (file == nullptr || std::fputs("ATI\n", file) < 0) fail("cannot write vel.cfg");
    std::fclose(file);
}

struct NoiseSeen {
    bool any = false;
    bool success = false;
};

NoiseSeen noiseThatArrived() {
    NoiseSeen seen;
    for (const test::LineTraceEntry& entry : test::lineTrace()) {
        if (!entry.noise) continue;
        seen.any = true;
        seen.success |= entry.arrived == successByte;
    }
    return seen;
}

}  // namespace
}  // namespace vup::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vup::fuzz::modemCodeFlash();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vup;
    using namespace vup::fuzz;
    const InScratchDirectory scratch;  // vel.cfg is written there when asked for
    FuzzInput input(data, size);
    const std::uint8_t lineSetting = input.byte();
    const std::size_t rateIndex = (lineSetting & 7) % 5;
    const bool quiet = (lineSetting & 8) != 0;
    const bool withScript = (lineSetting & 16) != 0;
    writeScript(withScript);
    vup::sim::ModemConfig config;
    config.commandRate = rates[rateIndex];
    config.programmingRate = programmingRates[input.byte() % 6];

    std::vector<Instruction> atBytes;
    std::vector<Instruction> atTimes;
    std::int64_t cutAfter = -1;
    while (input.remaining() >= 5) {
        Instruction instruction{static_cast<Operation>(input.byte() % operationCount), input.byte(), 0};
        instruction.argument = input.word24();
        if (instruction.operation == noiseAtTime) {
            atTimes.push_back(instruction);
            continue;
        }
        instruction.argument = pcByteOf(instruction.argument);
        if (instruction.operation == cutLine) {
            if (cutAfter < 0 || instruction.argument < cutAfter) cutAfter = instruction.argument;
            continue;
        }
        atBytes.push_back(instruction);
    }

    FuzzedModem modem(config, std::move(atBytes));
    test::VirtualFixture fixture(modem);
    SimTime moment = 0;
    for (const Instruction& instruction : atTimes) {
        moment += instruction.argument * 10 * test::microsecondNs;
        test::lineAddNoise(moment, instruction.byte);
    }
    if (cutAfter >= 0) test::lineCutAfterPcBytes(cutAfter);
    backendUse = BackendUse{};
    serialUseBackend(countedBackend());

    const int exitCode = test::runProgram({quiet ? "/Q" : "/P", rateOptions[rateIndex]});

    check(!serialInstalled() && !test::lineInstalled(), "the port is given back");
    check(backendUse.installs == 1 && backendUse.removes == 1, "the device is taken once and given back once");
    check(!backendUse.sentWhileNotHeld, "nothing is sent while the device is not held");
    check(!keyboardLocked(), "the keyboard is given back");
    const NoiseSeen noise = noiseThatArrived();
    const bool inputPlayed = noise.any || modem.changedModemBytes() || test::lineIsCut() || modem.deviceVanished();
    if (std::getenv("VUP_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "run: exit %d after %.3f s of virtual time, %u bytes to the modem; input %s\n", exitCode,
                     static_cast<double>(test::lineNow()) / test::secondNs, modem.bytesReceived(),
                     inputPlayed ? "played" : "never came into play");
        std::fprintf(stderr, "%s", fixture.output().c_str());
        for (const vup::sim::ModemEvent& event : vup::sim::modemEvents(modem.model())) {
            std::fprintf(stderr, "modem %.6f s: %s %u %s\n", static_cast<double>(event.time) / test::secondNs,
                         vup::sim::modemEventName(event.kind), event.value, event.text.c_str());
        }
    }
    if (!inputPlayed && exitCode != 0) fail("a clean run ended with %d", exitCode);
    if (!inputPlayed && withScript) {
        check(fixture.output().find(versionAnswer) != std::string::npos, "the script's command reaches the new code");
    }
    const ImageSending loaderSending = imageSending(loader());
    if (loaderSending.interrupted) {
        check(loaderSending.bytesSentAfter == 0, "a byte from the modem in the middle of the loader ends the run");
    }
    const ImageSending codeSending = imageSending(modemCode());
    if (codeSending.interrupted)
        check(exitCode != 0, "a byte from the modem in the middle of the modem code is no success");
    if (exitCode != 0) return 0;

    check(codeSending.whole, "success only once the whole modem code has been sent");
    check(codeSending.bytesSentAfter <= (withScript ? std::strlen("ATI\r") : 0),
          "after the modem code only the script is sent");
    if (noise.success || modem.forgedSuccess()) return 0;  // the line said 14h where the modem did not
    settleModem(modem.model(), test::lineNow());
    check(vup::sim::modemWholeGoodDownload(modem.model()), "success only when the modem took loader and code");
    check(vup::sim::flashContent(vup::sim::modemFlash(modem.model())) == modemCodeFlash(),
          "success only when the flash holds exactly the modem code");
    return 0;
}
