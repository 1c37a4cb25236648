// The built program plays vel.cfg to the simulated modem over a
// pseudo-terminal, in real time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/config_script.h"
#include "control/downloader.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "support/child_process.h"
#include "support/file_redirect.h"
#include "support/modem_far_end.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup {
namespace {

using namespace std::literals;
using test::LineDirection;
using test::ScriptedPeer;
using test::SimTime;
using test::VirtualFixture;

constexpr std::uint32_t pcBaud = 57600;
constexpr char messages[] = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";
// The first line goes out when the 72-tick restart pause ends.
constexpr std::int64_t firstLineTick = 72;

// A fresh temporary directory as the current directory for one test.
class ScratchDirectory {
public:
    ScratchDirectory() : previous(std::filesystem::current_path()) {
        char pattern[] = "/tmp/vup-script-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made != nullptr ? made : "/tmp";
        std::filesystem::current_path(path);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

private:
    std::filesystem::path previous;
    std::filesystem::path path;
};

void writeScript(std::string_view contents, const char* name = "vel.cfg") {
    std::ofstream file(name, std::ios::binary);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// One script run against `peer`, with the driver installed as after a download.
struct ScriptRun {
    std::string output;
    std::string heard;
    std::int64_t endTick;
    std::vector<test::LineTraceEntry> trace;
};

class ConfigScript : public ::testing::Test {
protected:
    ScriptRun run(ScriptedPeer& peer, std::string_view script, bool flowControl = true) {
        VirtualFixture fixture(peer);
        writeScript(script);
        EXPECT_TRUE(fixture.install());
        xonXoffEnabled.store(flowControl);  // the transmit phases switched it on
        runConfigScript();
        return {fixture.output(), textOf(peer.heardValues()), fixture.ticks(), test::lineTrace()};
    }

    ScratchDirectory directory;
};

struct FileCase {
    const char* name;
    std::string file;
    std::string sent;
};

const std::string line78(78, 'a');
const std::string line79(79, 'b');
const std::string line80(80, 'c');
const std::string line200 = "AT" + std::string(198, 'S');

// Only a line's own newline becomes a carriage return; no character of the
// file is dropped or replaced, however long the line or however it ends.
const FileCase fileCases[] = {
    {"CrLfLineEnds", "ATZ\r\nATI\r\n"s, "ATZ\rATI\r"s},
    {"CarriageReturnsAnywhereDropped", "AT\rZ\r\r\n"s, "ATZ\r"s},
    {"CtrlZEndsTheFile",
     "ATZ\n\x1a"
     "ATI\n"s,
     "ATZ\r"s},
    {"CtrlZInsideALine", "ATZ\x1a\nATI\n"s, "ATZ\r"s},
    {"CtrlZFirst",
     "\x1a"
     "ATZ\n"s,
     ""s},
    {"EmptyFile", ""s, ""s},
    {"LastLineWithoutNewline", "ATZ\nATI"s, "ATZ\rATI\r"s},
    {"ZeroByteAtLineStartIsSent", "\0ATZ\n"s, "\0ATZ\r"s},
    {"ZeroBytesInsideAreSent", "A\0T\0\n"s, "A\0T\0\r"s},
    {"OtherControlBytesAreSent", "AT\x1b\x7f\t\n"s, "AT\x1b\x7f\t\r"s},
    {"Line78", line78 + "\n", line78 + "\r"},
    {"Line79", line79 + "\n", line79 + "\r"},
    {"Line80", line80 + "\n", line80 + "\r"},
    {"Line200", line200 + "\nATZ\n", line200 + "\rATZ\r"},
    {"Unterminated79", line79, line79 + "\r"},
    {"Unterminated200", line200, line200 + "\r"},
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
