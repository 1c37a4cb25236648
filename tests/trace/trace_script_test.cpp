// The trace for support: vup's own trace names its version and command
// line, marks each phase as it starts, and records the script file it
// played, so that the replay writes the same file back wherever it runs.
// In process over the virtual line; the trace file itself is the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/trace_file.h"
#include "replay_plan.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

// The note records of a trace, in order, without their times.
std::vector<std::string> notes(const std::string& trace) {
    std::vector<std::string> found;
    std::size_t at = 0;
    for (std::size_t end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at);
        const std::size_t note = line.find(" note ");
        if (note != std::string::npos && line[0] != '#') found.push_back(line.substr(note + 6));
    }
    return found;
}

// In virtual time the download outruns the trace's writer, which drains
// every 50 ms of real time, and byte records are lost (a gap). The notes
// never go through that ring; without the gaps the plan reads them.
std::string withoutGaps(const std::string& trace) {
    std::string kept;
    std::size_t at = 0;
    for (std::size_t end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at + 1);
        if (line.find(" gap ") == std::string::npos) kept += line;
    }
    return kept;
}

struct ScriptRun {
    const char* name;
    std::string file;    // vel.cfg as written; none when empty
    std::string script;  // what the replay writes back: the text as vup read it
};

TEST(TraceForSupport, HeaderPhasesAndTheScriptPlayedComeBackInTheReplayPlan) {
    const std::string longLine = "AT" + std::string(150, 'S');  // read in pieces of 79
    const ScriptRun runs[] = {
        {"two lines, one with CR LF", "ATI\r\nAT&F\n", "ATI\nAT&F\n"},
        {"a long line and a last line without its newline", longLine + "\nATZ", longLine + "\nATZ"},
        {"odd bytes and spaces", "AT S0=1 %41\t\x01\n", "AT S0=1 %41\t\x01\n"},
        {"an empty file", "", ""},
        {"a Ctrl-Z ends it",
         "ATI\n\x1A"
         "ATZ\n",
         "ATI\n"},
    };
    for (const ScriptRun& run : runs) {
        SCOPED_TRACE(run.name);
        TemporaryDirectory folder("vup-trace");
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        writeWholeFile("vel.cfg", run.file);
        const std::string tracePath = folder.file("run.trace");
        ::setenv("VUP_TRACE", tracePath.c_str(), 1);
        ModemFarEnd modem;
        VirtualFixture fixture(modem);
        std::vector<std::string> words = {"vup", "/q", "/b=57600"};
        std::vector<char*> arguments;
        for (std::string& word : words) arguments.push_back(word.data());
        EXPECT_EQ(traceFileStartFromEnvironment(static_cast<int>(arguments.size()), arguments.data()), "");
        const int exitCode = runProgram({"/q", "/b=57600"});
        EXPECT_EQ(traceFileFinish(exitCode), "");
        ::unsetenv("VUP_TRACE");
        std::filesystem::current_path(previous);
        ASSERT_EQ(exitCode, 0);

        const std::string trace = readWholeFile(tracePath);
        EXPECT_TRUE(trace.starts_with("# vup-trace 1\n# written by vup 1.0.0; ")) << trace.substr(0, 200);
        EXPECT_NE(trace.find("\n# command line: vup /q /b=57600\n"), std::string::npos) << trace.substr(0, 200);
        std::vector<std::string> phases;
        for (const std::string& note : notes(trace)) {
            if (note.starts_with("phase ")) phases.push_back(note.substr(6));
        }
        EXPECT_EQ(phases,
                  (std::vector<std::string>{"look_for_modem command 2", "transmit_loader", "wait_for_reset",
                                            "look_for_modem command 4", "transmit_modem_code", "config_script"}));

        vup::sim::ReplayPlan plan;
        std::string error;
        ASSERT_TRUE(vup::sim::buildReplayPlan(withoutGaps(trace), "run.trace", plan, error)) << error;
        EXPECT_TRUE(plan.scriptPlayed);
        EXPECT_EQ(plan.script, run.script);
    }
}

TEST(TraceForSupport, ARunWithoutAScriptRecordsNone) {
    TemporaryDirectory folder("vup-trace");
    const std::string tracePath = folder.file("run.trace");
    ::setenv("VUP_TRACE", tracePath.c_str(), 1);
    ModemFarEnd modem;
    VirtualFixture fixture(modem);
    char program[] = "vup";
    char quiet[] = "/q";
    char* arguments[] = {program, quiet, nullptr};
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    EXPECT_EQ(traceFileStartFromEnvironment(2, arguments), "");
    const int exitCode = runProgram({"/q"});
    EXPECT_EQ(traceFileFinish(exitCode), "");
    std::filesystem::current_path(previous);
    ::unsetenv("VUP_TRACE");
    ASSERT_EQ(exitCode, 0);
    vup::sim::ReplayPlan plan;
    std::string error;
    ASSERT_TRUE(vup::sim::buildReplayPlan(withoutGaps(readWholeFile(tracePath)), "run.trace", plan, error)) << error;
    EXPECT_FALSE(plan.scriptPlayed);
    EXPECT_EQ(plan.script, "");
}

}  // namespace
}  // namespace vup::test
