// The seeded swarm: whole runs of the program against the simulated modem
// in virtual time, each seed with its own schedule of perturbations and at
// most one fault that ends the run (support/swarm_schedule.h). For every
// seed:
//  - exit 0 only when the modem's flash holds exactly the modem code and
//    the modem confirmed it, and never another code when it did so and
//    the confirmation reached the PC;
//  - otherwise the code that the schedule implies;
//  - the run over within its bound (a second after a lost device);
//  - the device and the keyboard given back, nothing left unsent after a
//    success.
// Without an adapter the seed runs over the POSIX line's scheduler and a
// drawn driver (support/driver_line.h), and where the PC paces the line
// itself no more than a FIFO is ever written ahead of it.
//
// The test command runs a smoke set (seeds 1 to 40), the seeds that once
// failed and VUP_SWARM_SEEDS seeds (2,000 from VUP_SWARM_FIRST, 1) spread
// over 16 shards; under a sanitizer 16 and 320. One seed again, with what the run did:
//   VUP_SWARM_SEED=1234 build/tests/swarm_test --gtest_filter=Swarm.Replay
// A longer run, say 100,000 seeds from seed 1:
//   VUP_SWARM_SEEDS=100000 ctest --test-dir build -R SwarmShard -j8
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <utility>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "image/image.h"
#include "modem_model.h"
#include "pc/line_constants.h"
#include "pc/serial_port.h"
#include "seam/interruptions.h"
#include "seam/serial_backend.h"
#include "seam/test_hooks.h"
#include "support/driver_line.h"
#include "support/image_flash.h"
#include "support/program_state.h"
#include "support/run_program.h"
#include "support/swarm_modem.h"
#include "support/swarm_schedule.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer makes each run several times slower (ThreadSanitizer some fifty).
constexpr std::uint64_t defaultSeedCount = 320;
constexpr std::uint64_t smokeSeedCount = 16;
#else
constexpr std::uint64_t defaultSeedCount = 2000;
constexpr std::uint64_t smokeSeedCount = 40;
#endif
constexpr int shardCount = 16;

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

std::string thisProgram() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "swarm_test";
}

std::string replayCommand(std::uint64_t seed) {
    return std::string("VUP_SWARM_SEED=") + std::to_string(seed) + " " + thisProgram() + " --gtest_filter=Swarm.Replay";
}

const std::vector<vup::sim::FlashByte>& modemCodeFlash() {
    static const std::vector<vup::sim::FlashByte> content = imageFlashContent(modemCodeImage);
    return content;
}

struct SeedRun {
    int exit = -1;
    std::vector<std::string> problems;
    std::string output;
    std::vector<vup::sim::ModemEvent> events;
};

std::string listOf(const std::set<int>& exits) {
    std::string text;
    for (const int exit : exits) text += (text.empty() ? "" : " or ") + std::to_string(exit);
    return text;
}

// The POSIX line's scheduler under the program, over the schedule's
// driver, with the swarm's modem at the far end.
class DriverLineFixture {
public:
    DriverLineFixture(SwarmModem& modem, const SwarmSchedule& schedule) {
        resetProgramState();
        DriverLineOptions options;
        options.kind = schedule.driver;
        options.actor = xoffActorFor(schedule.driver);
        options.scheduleSeed = schedule.seed;
        // The schedule draws its own hold-ups, with the outcomes they imply.
        options.drawnHoldUps = false;
        options.farEnd = &modem;
        driverLineReset(options);
        serialUseBackend(driverLineBackend());
        consoleCapture(&captured);
    }
    ~DriverLineFixture() {
        serialRemove();
        consoleResetForTest();
        serialUseBackend(nullptr);
    }
    DriverLineFixture(const DriverLineFixture&) = delete;
    DriverLineFixture& operator=(const DriverLineFixture&) = delete;

    std::string captured;
};

SeedRun runSeed(const SwarmSchedule& schedule) {
    SwarmModem modem(schedule);
    std::optional<VirtualFixture> virtualLine;
    std::optional<DriverLineFixture> driverLine;
    if (schedule.overDriverLine) {
        driverLine.emplace(modem, schedule);
    } else {
        virtualLine.emplace(modem);
        lineUseAdapter(schedule.adapter, schedule.adapterKnownLatencyNs, schedule.adapterPhaseNs);
    }
    SeedRun run;
    run.exit = runProgram(schedule.arguments);
    const SimTime end = driverLine ? driverLineNow() : virtualLine->now();
    const vup::sim::ModemModel& model = modem.model();
    auto problem = [&run](std::string text) { run.problems.push_back(std::move(text)); };

    const bool confirmed = vup::sim::modemWholeGoodDownload(model);
    const bool flashHoldsModemCode = confirmed && vup::sim::modemFlash(model).writtenCount == modemCodeFlash().size() &&
                                     vup::sim::flashContent(vup::sim::modemFlash(model)) == modemCodeFlash();
    if (run.exit == 0 && !flashHoldsModemCode) problem("exit 0, but the modem's flash does not hold the modem code");
    const bool confirmationLost = modem.lostAt >= 0 && !modem.confirmedBeforeLoss;
    if (run.exit != 0 && flashHoldsModemCode && !confirmationLost) {
        problem(std::string("exit ") + std::to_string(run.exit) +
                ", but the modem holds the modem code and confirmed it");
    }

    std::set<int> expected = schedule.expectedExits;
    if (modem.lostAt >= 0 && !modem.overran) expected = {modem.confirmedBeforeLoss ? 0 : 15};
    // A loss drawn for after the run's end never came; nothing else could fail it.
    if (modem.lostAt < 0 && schedule.deviceLostAt != simNever) expected = {0};
    if (expected.count(run.exit) == 0) {
        problem(std::string("exit ") + std::to_string(run.exit) + ", the schedule implies " + listOf(expected));
    }

    if (modem.overran)
        problem(std::string("still running at its bound, ") + std::to_string(schedule.boundNs / millisecondNs) + " ms");
    if (modem.lostAt >= 0 && !modem.overran && end - modem.lostAt > secondNs) {
        problem(std::string("ended ") + std::to_string((end - modem.lostAt) / millisecondNs) +
                " ms after the device went away");
    }
    if (serialInstalled()) problem("the serial driver is still installed");
    if (keyboardLocked()) problem("the keyboard is still locked");
    if (run.exit == 0 && serialTxWaiting() != 0) problem("bytes left unsent after a success");
    if (driverLine) {
        const DriverLineFigures figures = driverLineFigures();
        if (figures.lastByteStart > end) problem("a byte went out after the run had ended");
        // Where the PC paces the line itself (the device stops nothing, or
        // refuses writes while stopped), what it has written and the line
        // has not begun is never more than a FIFO, however the wakes fall.
        // A device that stops itself takes more while stopped, as it should.
        const XoffActor actor = xoffActorFor(schedule.driver);
        const bool pacesItself = actor == XoffActor::program || actor == XoffActor::kernelRefusing;
        if (pacesItself && figures.mostUnstarted > fifoBytes) {
            problem(std::to_string(figures.mostUnstarted) + " bytes written to the " + driverKindName(schedule.driver) +
                    " device ahead of the line, more than a FIFO (" + std::to_string(fifoBytes) + ")");
        }
    } else {
        for (const LineTraceEntry& entry : lineTrace()) {
            if (entry.direction == LineDirection::toFarEnd && entry.start > end) {
                problem("a byte went out after the run had ended");
                break;
            }
        }
    }
    run.output = driverLine ? driverLine->captured : virtualLine->output();
    run.events = vup::sim::modemEvents(model);
    return run;
}

// Runs the seed; its report when anything is wrong, else empty.
std::string checkSeed(std::uint64_t seed) {
    const SwarmSchedule schedule = drawSchedule(seed);
    const SeedRun run = runSeed(schedule);
    if (run.problems.empty()) return "";
    std::string report = describeSchedule(schedule);
    for (const std::string& problem : run.problems) report += std::string("  FAILED: ") + problem + "\n";
    report += std::string("  replay: ") + replayCommand(seed) + "\n";
    return report;
}

// Seeds whose failure is an open fault of the program, not yet mended;
// the shards pass them by, Swarm.DISABLED_OpenFaults runs them:
//   build/tests/swarm_test --gtest_also_run_disabled_tests --gtest_filter=Swarm.DISABLED_OpenFaults
// None open now.
const std::vector<std::uint64_t> openFaultSeeds = {};

bool openFault(std::uint64_t seed) {
    return std::find(std::begin(openFaultSeeds), std::end(openFaultSeeds), seed) != std::end(openFaultSeeds);
}

void checkSeeds(const std::vector<std::uint64_t>& seeds, bool withOpenFaults = false) {
    int failures = 0;
    for (const std::uint64_t seed : seeds) {
        if (!withOpenFaults && openFault(seed)) {
            std::printf("seed %llu passed by: an open fault (openFaultSeeds)\n", static_cast<unsigned long long>(seed));
            continue;
        }
        const std::string report = checkSeed(seed);
        if (report.empty()) continue;
        ADD_FAILURE() << report;
        // A broken build fails most seeds: a few reports say enough.
        if (++failures == 10) {
            ADD_FAILURE() << "stopped after 10 failing seeds";
            return;
        }
    }
}

// Seeds that once failed, with what they found.
const std::uint64_t regressionSeeds[] = {
    // The verdict wait began while the last bytes were still on their way:
    1007,  // 14h 2 bytes before the modem code's end read as the verdict: exit 0, flash incomplete
    931,   // 14h noise 4 bytes before the loader's end read as its verdict; the run failed later (15)
    1265,  // the same at 19,200 bps
    624,   // the same 2 bytes before the end
    1896,  // 14h status with one loader byte to go, at 9,600 bps: 13 in place of 31
    505,   // the same at 57,600 bps
    // An XOFF held from the loader's end into the next handshake stranded
    // its wake sequence after the XON: 15 (here the line cut's 13 was due).
    360,
    // The oracle's own mistakes, found by a longer run: a second status of
    // 11h or 13h is flow control, and the PC then gets the gap time-out (26).
    6559,
    12511,
    30398,
    // Through an adapter, an identification sooner after the echo than the
    // adapter's latency is framed at the echo's rate: 16. The oracle's, as
    // a modem must not answer faster than the line's latency.
    16847,
    13161,
    // A chip that stops itself held the last bytes through the modem's
    // XOFFs; its transmitter-empty report was given up as not coming in
    // time, the line's time said drained, and a stray 14h 5 bytes before
    // the end was taken as the verdict: exit 0, flash incomplete.
    1064,
};

TEST(Swarm, SmokeSet) {
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t seed = 1; seed <= smokeSeedCount; ++seed) seeds.push_back(seed);
    checkSeeds(seeds);
}

TEST(Swarm, SeedsThatOnceFailed) {
    checkSeeds(std::vector<std::uint64_t>(std::begin(regressionSeeds), std::end(regressionSeeds)));
}

TEST(Swarm, DISABLED_OpenFaults) {
    checkSeeds(openFaultSeeds, true);
}

TEST(Swarm, Replay) {
    const char* seedText = std::getenv("VUP_SWARM_SEED");
    if (seedText == nullptr) GTEST_SKIP() << "set VUP_SWARM_SEED to replay one seed";
    const std::uint64_t seed = std::strtoull(seedText, nullptr, 10);
    const SwarmSchedule schedule = drawSchedule(seed);
    const SeedRun run = runSeed(schedule);
    std::printf("%s  exit %d\n--- the program's output\n%s\n--- the modem's events\n",
                describeSchedule(schedule).c_str(), run.exit, run.output.c_str());
    for (const vup::sim::ModemEvent& event : run.events) {
        std::printf("%12.3f ms  %-20s %u  %s\n", static_cast<double>(event.time) / millisecondNs,
                    vup::sim::modemEventName(event.kind), event.value, event.text.c_str());
    }
    for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
}

class SwarmShard : public ::testing::TestWithParam<int> {};

TEST_P(SwarmShard, Seeds) {
    const std::uint64_t first = environmentNumber("VUP_SWARM_FIRST", 1);
    const std::uint64_t count = environmentNumber("VUP_SWARM_SEEDS", defaultSeedCount);
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t seed = first + static_cast<std::uint64_t>(GetParam()); seed < first + count;
         seed += shardCount) {
        seeds.push_back(seed);
    }
    checkSeeds(seeds);
}

INSTANTIATE_TEST_SUITE_P(Shards, SwarmShard, ::testing::Range(0, shardCount));

}  // namespace
}  // namespace vup::test
