// The built program plays vel.cfg to the simulated modem over a
// pseudo-terminal, in real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/script_directory.h"

namespace vup {
namespace {

using namespace std::literals;
using test::writeScript;

constexpr char messages[] = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";

class ConfigScript : public ::testing::Test {
protected:
    test::ScratchDirectory directory;
};

// End to end: the built program against the simulated modem over a
// pseudo-terminal, in real time. The modem's trace shows what it received
// once its new code was installed. The program's own trace (VUP_TRACE)
// holds the script it played: replayed where there is no vel.cfg, the run
// is the same to its end.
TEST_F(ConfigScript, BuiltProgramPlaysTheScriptToTheSimulatedModem) {
    writeScript("ATI\nAT&F\n");
    const std::string tracePath = (std::filesystem::current_path() / "trace.txt").string();
    const std::string fieldTracePath = (std::filesystem::current_path() / "field.trace").string();
    ::setenv("VUP_TRACE", fieldTracePath.c_str(), 1);
    test::ChildProcess simulator(VUP_MODEM_SIM,
                                 {"--command-rate", "115200", "--trace", tracePath, "--time-limit", "240", "--run",
                                  std::string("'") + VUP_PROGRAM + "' /Q /B=115200 /D={}"},
                                 test::ChildProcess::Input::devNull, std::chrono::seconds(280));
    ::unsetenv("VUP_TRACE");
    ASSERT_TRUE(simulator.started());
    const test::ChildResult result = simulator.finish();
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(messages + "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\nAT&F\r\r\nOK\r\n"s), std::string::npos)
        << result.out;

    std::ifstream trace(tracePath);
    std::string received;
    bool installed = false;
    for (std::string line; std::getline(trace, line);) {
        if (line.find("event modem code installed") != std::string::npos) {
            installed = true;
            received.clear();
        }
        const std::size_t byteAt = line.find(" pc>modem ");
        if (installed && byteAt != std::string::npos) {
            received.push_back(static_cast<char>(std::stoi(line.substr(byteAt + 10, 2), nullptr, 16)));
        }
    }
    EXPECT_TRUE(installed);
    EXPECT_EQ(received, "ATI\rAT&F\r");

    std::filesystem::remove("vel.cfg");
    test::ChildProcess replay(VUP_MODEM_SIM,
                              {"--replay", fieldTracePath, "--check", VUP_PROGRAM, "--time-limit", "240"},
                              test::ChildProcess::Input::devNull, std::chrono::seconds(280));
    ASSERT_TRUE(replay.started());
    const test::ChildResult replayed = replay.finish();
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_NE(replayed.out.find(messages + "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\nAT&F\r\r\nOK\r\n"s), std::string::npos)
        << replayed.out;
}

}  // namespace
}  // namespace vup
