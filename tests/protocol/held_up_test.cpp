// A PC whose main line is held up (a busy machine, a stopped process) in
// virtual time: meanwhile the modem goes on, its bytes wait in the device
// and the ticks fall unseen. Afterwards the bytes are judged before the
// time-outs that ran out meanwhile, and a handshake spoilt by the hold-up
// fails as a failed handshake that says why, never as a refusal of the
// modem's own.
#include <gtest/gtest.h>

#include <string>

#include "common/result_codes.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using vup::sim::ModemConfig;

// The reference modem; the PC is held up for `stall` once the modem has
// sent its `afterModemBytes`-th byte, or heard the PC's `afterPcBytes`-th
// (0: not on that count), or heard stream byte `afterStreamByte` of the
// modem code.
class ModemWithStall : public ModemFarEnd {
public:
    ModemWithStall(const ModemConfig& config, SimTime stall) : ModemFarEnd(config), stall(stall) {}

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        ModemFarEnd::receive(byte, pcBaud, now);
        ++pcBytes;
        const bool streamDue =
            afterStreamByte != 0 && model().streamCommand == 4 && model().streamBytes == afterStreamByte;
        if (pcBytes == afterPcBytes || streamDue) fire();
    }
    bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) override {
        const bool taken = ModemFarEnd::takeOutput(now, byte, baud);
        if (taken && ++modemBytes == afterModemBytes) fire();
        return taken;
    }

    int afterModemBytes = 0;
    int afterPcBytes = 0;
    std::uint32_t afterStreamByte = 0;
    bool fired = false;

private:
    void fire() {
        if (fired) return;
        fired = true;
        lineStall(stall);
    }

    SimTime stall;
    int modemBytes = 0;
    int pcBytes = 0;
};

ModemConfig modemAt115200() {
    ModemConfig config;
    config.commandRate = 115200;
    return config;
}

struct RunResult {
    int exit = -1;
    std::string errors;
};

RunResult runCapturingErrors(ModemWithStall& modem) {
    VirtualFixture fixture(modem);
    ::testing::internal::CaptureStderr();
    RunResult result;
    result.exit = runProgram({"/Q", "/B=115200"});
    result.errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(modem.fired);
    return result;
}

// The modem gives up the gap after 2 s and says so (26) while the PC is
// held up for 20 s, long past the 180 ticks of its own drain wait: the
// modem's answer is what the run ends with.
TEST(HeldUp, ModemsAnswerDuringALongStallComesBeforeTheTimeOutsThatRanOut) {
    for (const std::uint32_t afterByte : {1000u, 150000u, 319900u}) {
        SCOPED_TRACE("stall at modem-code byte " + std::to_string(afterByte));
        ModemWithStall modem(modemAt115200(), 20 * secondNs);
        modem.afterStreamByte = afterByte;
        const RunResult run = runCapturingErrors(modem);
        EXPECT_EQ(run.exit, 26) << run.errors;
        EXPECT_FALSE(vup::sim::modemWholeGoodDownload(modem.model()));
    }
}

// A short stall anywhere near a stream's end is ridden out.
TEST(HeldUp, ShortStallNearTheEndOfTheModemCodeIsRiddenOut) {
    for (const std::uint32_t fromEnd : {1u, 5u, 12u, 20u}) {
        for (const SimTime stall : {5 * millisecondNs, 40 * millisecondNs}) {
            SCOPED_TRACE(std::to_string(stall / millisecondNs) + " ms with " + std::to_string(fromEnd) +
                         " bytes to go");
            ModemWithStall modem(modemAt115200(), stall);
            modem.afterStreamByte = 319914u - fromEnd;
            EXPECT_EQ(runCapturingErrors(modem).exit, 0);
            EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
        }
    }
}

// A 2 s stall at each step of the first handshake: the modem's answers
// come at rates the PC has not switched to yet, or after the modem has
// stopped waiting for the command. The run succeeds, or fails as a failed
// handshake with the hold-up named on standard error; never as a platform
// or country the modem did not report.
TEST(HeldUp, StallInTheHandshakeEndsInSuccessOrAFailedHandshakeThatSaysWhy) {
    struct Case {
        const char* name;
        int afterModemBytes;
        int afterPcBytes;
    };
    // In command mode the modem echoes the ten bytes of the wake sequence;
    // then come the acknowledgement (11), the echo (12), the identification
    // (13 to 16) and the status bytes (17, 18).
    const Case cases[] = {
        {"after the wake sequence", 0, 10},
        {"after the probe", 0, 11},
        {"after the acknowledgement", 11, 0},
        {"after the echo", 12, 0},
        {"after the first identification byte", 13, 0},
        {"after the identification", 16, 0},
        {"after the command byte", 0, 12},
        {"after the guard pair", 0, 14},
        {"after the first status byte", 17, 0},
    };
    for (const SimTime stall : {2 * secondNs, 300 * millisecondNs}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(stall / millisecondNs) + " ms");
            ModemWithStall modem(modemAt115200(), stall);
            modem.afterModemBytes = c.afterModemBytes;
            modem.afterPcBytes = c.afterPcBytes;
            const RunResult run = runCapturingErrors(modem);
            EXPECT_TRUE(run.exit == 0 || run.exit == HandshakeFailed) << "exit " << run.exit << "\n" << run.errors;
            if (run.exit == HandshakeFailed) {
                EXPECT_NE(run.errors.find("vup: the program was held up for"), std::string::npos) << run.errors;
            }
            if (run.exit == 0) {
                EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
            }
        }
    }
}

}  // namespace
}  // namespace vup::test
