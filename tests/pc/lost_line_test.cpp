// A device that goes away in the middle of a run, in virtual time: the run
// ends within a second of the loss with code 15, everything given back,
// wherever the loss falls; after a download the modem has confirmed, the
// script just stops and the run still ends with 0.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <utility>

#include <filesystem>
#include <functional>
#include <string>

#include "common/result_codes.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "support/image_bytes.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

using vup::sim::ModemConfig;
using vup::sim::ModemModel;
using vup::sim::ModemState;

// The reference modem whose device goes away the first time `when` holds.
class VanishingModem : public ModemFarEnd {
public:
    VanishingModem(const ModemConfig& config, std::function<bool(const ModemModel&, SimTime)> when)
        : ModemFarEnd(config), when(std::move(when)) {}

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        ModemFarEnd::receive(byte, pcBaud, now);
        check(now);
    }
    void advance(SimTime now) override {
        ModemFarEnd::advance(now);
        check(now);
    }
    SimTime nextEventTime() const override {
        // The settle pause has nothing of the modem's to wake on: ask for
        // the moment a time-based trigger may want.
        return std::min(ModemFarEnd::nextEventTime(), lostAt < 0 ? pollEvery : simNever);
    }

    SimTime lostAt = -1;
    SimTime pollEvery = simNever;

private:
    void check(SimTime now) {
        if (lostAt >= 0 || !when(model(), now)) return;
        lostAt = now;
        lineLoseDevice();
    }

    std::function<bool(const ModemModel&, SimTime)> when;
};

const std::size_t modemCodeLength = imageBytes(modemCodeImage).size();

bool streaming(const ModemModel& modem, std::uint8_t command, std::size_t bytes) {
    return modem.state == ModemState::receiving && modem.streamCommand == command && modem.streamBytes >= bytes;
}

struct Loss {
    const char* name;
    std::function<bool(const ModemModel&, SimTime)> when;
    std::function<void(ModemConfig&)> fault;  // what makes that moment last
};

TEST(LostLine, RunEndsWithin1SecondWith15WhereverTheDeviceGoes) {
    const Loss losses[] = {
        {"while the port settles", [](const ModemModel&, SimTime now) { return now >= 300 * millisecondNs; }, nullptr},
        {"waiting for an acknowledgement that never comes",
         [](const ModemModel& m, SimTime) { return m.state == ModemState::waitingForProbe; },
         [](ModemConfig& c) { c.ackByte = std::nullopt; }},
        {"during a long flash erase", [](const ModemModel& m, SimTime) { return m.state == ModemState::erasing; },
         [](ModemConfig& c) { c.loaderEraseTime = 40 * secondNs; }},
        {"in the loader stream", [](const ModemModel& m, SimTime) { return streaming(m, 2, 3000); }, nullptr},
        {"while the modem checks the loader",
         [](const ModemModel& m, SimTime) { return m.state == ModemState::checking && m.streamCommand == 2; }, nullptr},
        {"while the modem resets", [](const ModemModel& m, SimTime) { return m.state == ModemState::resetting; },
         nullptr},
        {"in the modem-code stream", [](const ModemModel& m, SimTime) { return streaming(m, 4, 150000); }, nullptr},
        {"with three modem-code bytes to go",
         [](const ModemModel& m, SimTime) { return streaming(m, 4, modemCodeLength - 3); }, nullptr},
        {"while the modem checks the modem code",
         [](const ModemModel& m, SimTime) { return m.state == ModemState::checking && m.streamCommand == 4; }, nullptr},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        ModemConfig config;
        config.commandRate = 115200;
        if (loss.fault) loss.fault(config);
        VanishingModem modem(config, loss.when);
        modem.pollEvery = 300 * millisecondNs;
        VirtualFixture fixture(modem);

        EXPECT_EQ(runProgram({"/Q", "/B=115200"}), 15);
        ASSERT_GE(modem.lostAt, 0);
        EXPECT_LE(fixture.now() - modem.lostAt, secondNs);
        EXPECT_FALSE(serialInstalled());
        EXPECT_FALSE(vup::sim::modemWholeGoodDownload(modem.model()));
        EXPECT_TRUE(fixture.output().ends_with("  ERROR(15) Handshake failed\n")) << fixture.output();
    }
}

TEST(LostLine, AfterTheModemConfirmedTheScriptJustStops) {
    const auto previous = std::filesystem::current_path();
    TemporaryDirectory directory("vup-lost");
    ASSERT_TRUE(directory.made());
    std::filesystem::current_path(directory.path());
    writeWholeFile("vel.cfg", "ATZ\nATI\nAT&W\n");

    const std::function<bool(const ModemModel&, SimTime)> moments[] = {
        // Its restart, once the PC has the verdict: the script's restart pause.
        [](const ModemModel& m, SimTime) { return m.wholeGoodDownload && currentResult == DownloadSucceeded; },
        // Back in command mode, as the script's lines go out.
        [](const ModemModel& m, SimTime) { return m.newCodeInstalled && m.state == ModemState::commandMode; },
    };
    for (const auto& when : moments) {
        ModemConfig config;
        config.commandRate = 115200;
        VanishingModem modem(config, when);
        VirtualFixture fixture(modem);

        EXPECT_EQ(runProgram({"/Q", "/B=115200"}), 0);
        EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
        ASSERT_GE(modem.lostAt, 0);
        EXPECT_LE(fixture.now() - modem.lostAt, secondNs);
        EXPECT_FALSE(serialInstalled());
        EXPECT_TRUE(fixture.output().ends_with("  Modem reports successful download!\n")) << fixture.output();
    }
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace vup::test
