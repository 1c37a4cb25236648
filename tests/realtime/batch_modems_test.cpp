// vup-batch with the real vup against simulated modems, one pseudo-
// terminal each, in real time: eight at 115,200 bps of which two are
// faulty; --max-failures with two faulty ones started two at a time; and
// SIGTERM while two downloads run. The faults chosen end within seconds,
// so only the first case takes a whole download's time.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/test_files.h"

namespace vup::batch {
namespace {

namespace test = vup::test;
using test::readWholeFile;

constexpr std::chrono::seconds simGuard{240};

const std::string modemCode = std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex";
const std::vector<std::string> good = {"--expect-flash", modemCode};
const std::vector<std::string> wrongCountry = {"--ident", "E3,0C,00,01"};
// The modem reports a bad CRC (25) 20,000 bytes into the modem code.
const std::vector<std::string> badCrcInCode = {"--fault-stream", "modem", "--status-after", "20000:19"};
// The modem reports an inter-gap time-out (26) 500 bytes into the loader.
const std::vector<std::string> gapInLoader = {"--fault-stream", "loader", "--status-after", "500:1A"};

struct Modem {
    std::string name;
    std::vector<std::string> fault;
};

// Simulated modems, each behind a link with its name, as a by-id link
// would be on a bench; they end (with their own verdicts) when asked.
class Bench : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    void start(const std::vector<Modem>& modems) {
        for (const Modem& modem : modems) {
            std::vector<std::string> arguments{"--command-rate", "115200", "--time-limit", "200"};
            arguments.insert(arguments.end(), modem.fault.begin(), modem.fault.end());
            sims.push_back(std::make_unique<test::ChildProcess>(VUP_MODEM_SIM, arguments,
                                                                test::ChildProcess::Input::devNull, simGuard));
            ASSERT_TRUE(sims.back()->readUntil("\n")) << modem.name;
            const std::string slave = sims.back()->out().substr(0, sims.back()->out().find('\n'));
            std::filesystem::create_symlink(slave, folder.file(modem.name));
            devices.push_back(folder.file(modem.name));
        }
    }
    // Each simulator's exit status: 0 only for a whole good download that
    // left exactly the modem code in its flash.
    std::vector<int> stopSims() {
        std::vector<int> statuses;
        for (auto& sim : sims) {
            sim->sendSignal(SIGTERM);
            statuses.push_back(sim->finish().exitCode);
        }
        return statuses;
    }
    std::vector<std::string> batchArguments(std::vector<std::string> more) const {
        std::vector<std::string> arguments{"--vup", VUP_PROGRAM, "--log-dir", folder.file("logs"), "/B=115200"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), devices.begin(), devices.end());
        return arguments;
    }
    static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    test::TemporaryDirectory folder{"vup-batch-bench"};
    std::vector<std::unique_ptr<test::ChildProcess>> sims;
    std::vector<std::string> devices;
};

TEST_F(Bench, EightModemsAt115200SixFlashedExactlyTwoFailedWithTheirOwnCodes) {
    std::vector<Modem> modems;
    for (int index = 1; index <= 6; ++index) modems.push_back({"modem-" + std::to_string(index), good});
    modems.insert(modems.begin() + 2, Modem{"country", wrongCountry});
    modems.insert(modems.begin() + 5, Modem{"bad-crc", badCrcInCode});
    start(modems);
    test::ChildProcess batch(VUP_BATCH, batchArguments({"--report", folder.file("runs.jsonl")}),
                             test::ChildProcess::Input::devNull, simGuard);
    const test::ChildResult result = batch.finish();
    const std::vector<int> simStatuses = stopSims();
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 2) << result.out;
    for (int index = 1; index <= 6; ++index) {
        EXPECT_TRUE(
            holds(result.out, "modem-" + std::to_string(index) + ": done: 0 Modem reports successful download!\n"))
            << result.out;
    }
    EXPECT_TRUE(holds(result.out, "country: failed: 18 ERROR(18) Modem target country not compatible with VUP\n"))
        << result.out;
    EXPECT_TRUE(holds(result.out, "bad-crc: failed: 25 ERROR(25) Modem reports bad CRC\n")) << result.out;
    EXPECT_TRUE(holds(result.out, "Summary: 8 devices, 6 flashed, 2 failed, 0 not started, in ")) << result.out;
    // Every tenth of every good run, in the file form.
    EXPECT_TRUE(holds(result.out, "modem-4: send modem code 90% 287,923/319,914\n")) << result.out;
    for (std::size_t index = 0; index < modems.size(); ++index) {
        EXPECT_EQ(simStatuses[index], modems[index].fault == good ? 0 : 1) << modems[index].name;
    }
    // One report line from each run.
    std::istringstream reports(readWholeFile(folder.file("runs.jsonl")));
    int lines = 0;
    for (std::string line; std::getline(reports, line); ++lines) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_EQ(lines, 8);
}

TEST_F(Bench, MaxFailuresWithTwoFaultyAmongEightStartedTwoAtATime) {
    std::vector<Modem> modems{{"country", wrongCountry}, {"gap", gapInLoader}};
    for (int index = 1; index <= 6; ++index) modems.push_back({"modem-" + std::to_string(index), good});
    start(modems);
    test::ChildProcess batch(VUP_BATCH, batchArguments({"--jobs", "2", "--max-failures", "1"}),
                             test::ChildProcess::Input::devNull, simGuard);
    const test::ChildResult result = batch.finish();
    stopSims();
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 8) << result.out;
    EXPECT_TRUE(holds(result.out, "vup-batch: --max-failures 1 reached: no new device starts\n")) << result.out;
    EXPECT_TRUE(holds(result.out, "country: failed: 18 ERROR(18) Modem target country not compatible with VUP\n"))
        << result.out;
    EXPECT_TRUE(holds(result.out, "gap: failed: 26 ERROR(26) Modem reports inter-gap timeout\n")) << result.out;
    std::string notStarted = "Not started:";
    for (int index = 1; index <= 6; ++index) {
        EXPECT_TRUE(holds(result.out, "modem-" + std::to_string(index) + ": not started: --max-failures 1 reached\n"))
            << result.out;
        EXPECT_FALSE(holds(result.out, "modem-" + std::to_string(index) + ": started")) << result.out;
        notStarted += " " + devices[static_cast<std::size_t>(index + 1)];
    }
    EXPECT_TRUE(holds(result.out, notStarted + "\n")) << result.out;
}

TEST_F(Bench, SigtermMidBatchLetsTheRunningDownloadsEndWithTheirOwnResults) {
    std::vector<Modem> modems{{"crc-1", badCrcInCode}, {"crc-2", badCrcInCode}};
    for (int index = 1; index <= 3; ++index) modems.push_back({"modem-" + std::to_string(index), good});
    start(modems);
    test::ChildProcess batch(VUP_BATCH, batchArguments({"-j", "2"}), test::ChildProcess::Input::devNull, simGuard);
    ASSERT_TRUE(batch.readUntil("crc-1: send loader\n")) << batch.out();
    ASSERT_TRUE(batch.readUntil("crc-2: send loader\n")) << batch.out();
    batch.sendSignal(SIGTERM);
    const test::ChildResult result = batch.finish();
    stopSims();
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 5) << result.out;
    EXPECT_TRUE(holds(result.out, "vup-batch: SIGTERM: no new device starts; the 2 running downloads finish\n"))
        << result.out;
    // Both went on past the signal, through the loader and into the modem code.
    for (const char* name : {"crc-1", "crc-2"}) {
        EXPECT_TRUE(holds(result.out, std::string(name) + ": send modem code\n")) << result.out;
        EXPECT_TRUE(holds(result.out, std::string(name) + ": failed: 25 ERROR(25) Modem reports bad CRC\n"))
            << result.out;
    }
    for (int index = 1; index <= 3; ++index) {
        EXPECT_TRUE(holds(result.out, "modem-" + std::to_string(index) + ": not started: SIGTERM came first\n"))
            << result.out;
        EXPECT_FALSE(std::filesystem::exists(
            folder.file("logs/0" + std::to_string(index + 2) + "-modem-" + std::to_string(index) + ".log")));
    }
    EXPECT_TRUE(holds(result.out, "Summary: 5 devices, 0 flashed, 2 failed, 3 not started, in ")) << result.out;
}

// What a bench sees on an 80-column terminal: one good modem, a device
// that is not there, a silent modem and one that refuses (another
// country). No line is wider than the terminal, and the summary,
// --results and each run's report say why each failed, in vup's words.
TEST_F(Bench, FourOnAnEightyColumnTerminalEachFailureSaysWhyEverywhere) {
    if (!test::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    start({{"good", good}, {"silent", {"--silent"}}, {"country", wrongCountry}});
    devices.insert(devices.begin() + 1, folder.file("missing"));
    std::string command = test::shellQuoted(VUP_BATCH);
    for (const std::string& argument :
         batchArguments({"--results", folder.file("results.jsonl"), "--report", folder.file("runs.jsonl")})) {
        command += " " + test::shellQuoted(argument);
    }
    const std::string socket = "vup-bench-" + std::to_string(::getpid());
    const std::string tmux = "tmux -L " + socket + " ";
    // The pane tells the test when the batch is over; the test waits on that, not on a clock.
    const std::string shell =
        command + "; echo $? > " + folder.file("status") + "; " + tmux + "wait-for -S batch-done; sleep 300";
    ASSERT_EQ(std::system((tmux + "-f /dev/null new-session -d -x 80 -y 40 -s batch " + test::shellQuoted(shell) +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((tmux + "wait-for batch-done").c_str()), 0);
    // Wrapped lines joined again: a line wider than the pane shows as one.
    const std::string screen = test::commandOutput(tmux + "capture-pane -p -J -t batch");
    std::system((tmux + "kill-server >/dev/null 2>&1").c_str());
    stopSims();
    EXPECT_EQ(readWholeFile(folder.file("status")), "3\n") << screen;
    std::istringstream lines(screen);
    std::string summary;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        if (!summary.empty() || line.rfind("Summary: ", 0) == 0) {
            summary += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
        }
    }
    EXPECT_TRUE(holds(summary, "Summary: 4 devices, 1 flashed, 3 failed, 0 not started")) << screen;
    EXPECT_TRUE(holds(summary, " 3 of 4 failed")) << screen;
    // vup's words, as the records keep them, and as the summary shows them beside the device's name.
    struct Failure {
        std::string name, code, why, shown, row;
    };
    const std::vector<Failure> failures = {
        {"missing", "15", "vup: cannot use " + folder.file("missing") + ": no such device", "why: no such device",
         "missing  failed"},
        {"silent", "15",
         "vup: the modem on " + folder.file("silent") + " never answered: the wake sequence went out at 115200 bit/s",
         "why: the modem never answered: the wake sequence went out at 115200 bit/s", "silent   failed"},
        {"country", "18",
         "vup: the modem on " + folder.file("country") +
             " identified in the first handshake as made for another country than this firmware",
         "why: the modem identified in the first handshake as made for another country", "country  failed"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        EXPECT_TRUE(holds(summary, failure.shown)) << screen;
        // The live table's row keeps the name, the phase and the code, the reason in short.
        EXPECT_TRUE(holds(screen, failure.row)) << screen;
        EXPECT_TRUE(holds(screen.substr(screen.find(failure.row)), " " + failure.code + " ")) << screen;
    }
    std::istringstream results(readWholeFile(folder.file("results.jsonl")));
    std::size_t index = 0;
    for (std::string line; std::getline(results, line); ++index) {
        const nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(result.is_object()) << line;
        if (result["name"] == "good") {
            EXPECT_EQ(result["exit"], 0);
            EXPECT_TRUE(result["why"].is_null()) << line;
            continue;
        }
        const auto failure = std::find_if(failures.begin(), failures.end(),
                                          [&](const Failure& f) { return result["name"] == f.name; });
        ASSERT_NE(failure, failures.end()) << line;
        EXPECT_EQ(std::to_string(result["exit"].get<int>()), failure->code) << line;
        ASSERT_TRUE(result["why"].is_string()) << line;
        EXPECT_TRUE(holds(result["why"].get<std::string>(), failure->why)) << line;
    }
    EXPECT_EQ(index, 4u);
    std::istringstream reports(readWholeFile(folder.file("runs.jsonl")));
    int failed = 0;
    for (std::string line; std::getline(reports, line);) {
        const nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(report.is_object()) << line;
        if (report["result"]["code"] == 20) continue;
        ++failed;
        const std::string why = report["result"]["why"].is_string() ? report["result"]["why"].get<std::string>() : "";
        EXPECT_TRUE(std::any_of(failures.begin(), failures.end(),
                                [&](const Failure& f) { return holds(why, f.why); }))
            << line;
    }
    EXPECT_EQ(failed, 3);
}

}  // namespace
}  // namespace vup::batch
