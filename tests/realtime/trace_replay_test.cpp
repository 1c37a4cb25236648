// A field failure at the desk: the built program records its conversation
// (VUP_TRACE) against the simulated modem playing a fault, and the
// simulator replays the modem's side of that trace against the program
// again. The replayed run must end with the same code and hold the same
// conversation up to the fault. Also: a replay that parts from its trace
// says where, a damaged trace names its line, and a trace path that is no
// plain file is refused with a warning while the download goes on. Real
// time over pseudo-terminals; the guards only keep a hang from stalling.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"
#include "trace/trace_format.h"
#include "trace/trace_parse.h"

namespace vup::test {
namespace {

constexpr std::chrono::seconds guard{120};

// The simulator with `simArguments`, VUP_TRACE set to `tracePath` for
// whatever downloader it runs.
ChildResult runSimulator(const std::string& tracePath, std::vector<std::string> simArguments) {
    simArguments.insert(simArguments.begin(), {"VUP_TRACE=" + tracePath, VUP_MODEM_SIM});
    ChildProcess sim("/usr/bin/env", simArguments, ChildProcess::Input::devNull, guard);
    if (!sim.started()) return {};
    return sim.finish();
}

ChildResult recordAgainstFault(const std::string& tracePath, std::vector<std::string> fault) {
    fault.insert(fault.end(), {"--command-rate", "115200", "--time-limit", "100", "--run",
                               shellQuoted(VUP_PROGRAM) + " /Q /B=115200 /D={}"});
    return runSimulator(tracePath, fault);
}

ChildResult replayAndCheck(const std::string& recorded, const std::string& tracePath) {
    return runSimulator(tracePath, {"--replay", recorded, "--check", VUP_PROGRAM, "--time-limit", "100"});
}

struct Conversation {
    std::vector<trace::Record> toModem;
    std::vector<trace::Record> toPc;  // line-lost included, in its place
    std::size_t toModemBeforeLastModemAction = 0;
    int exitCode = -1;
};

Conversation readConversation(const std::string& path) {
    Conversation conversation;
    std::istringstream lines(readWholeFile(path));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, trace::formatHeaderLine()) << path;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        trace::Record record;
        std::string error;
        EXPECT_TRUE(trace::parseRecord(line, record, error)) << path << ": " << line << ": " << error;
        if (record.kind == trace::RecordKind::toModem) conversation.toModem.push_back(record);
        if (record.kind == trace::RecordKind::toPc || record.kind == trace::RecordKind::lineLost) {
            conversation.toPc.push_back(record);
            conversation.toModemBeforeLastModemAction = conversation.toModem.size();
        }
        if (record.kind == trace::RecordKind::end) conversation.exitCode = record.exitCode;
    }
    return conversation;
}

std::string describe(const trace::Record& record) {
    trace::Record timeless = record;
    timeless.timeUs = 0;
    // A lost line is the same event however the program met it: the poll's
    // hang-up one time, the read's EIO the next. Its place counts, not the
    // system's words for it.
    if (timeless.kind == trace::RecordKind::lineLost) timeless.text.clear();
    return trace::formatRecord(timeless).substr(12);
}

struct FieldFault {
    const char* name;
    std::vector<std::string> simulatorOptions;
    int exitCode;
};

void PrintTo(const FieldFault& fault, std::ostream* out) { *out << fault.name; }

class ReplayedFault : public ::testing::TestWithParam<FieldFault> {};

TEST_P(ReplayedFault, GivesTheSameCodeAndTheSameConversationUpToTheFault) {
    const FieldFault& fault = GetParam();
    const TemporaryDirectory folder;
    const std::string field = folder.file("field.trace");
    const std::string desk = folder.file("desk.trace");
    const ChildResult recorded = recordAgainstFault(field, fault.simulatorOptions);
    ASSERT_TRUE(recorded.exited) << recorded.err;
    ASSERT_EQ(recorded.exitCode, fault.exitCode) << recorded.out << recorded.err;

    const ChildResult replayed = replayAndCheck(field, desk);
    ASSERT_TRUE(replayed.exited) << replayed.err;
    EXPECT_EQ(replayed.exitCode, 0) << replayed.out << replayed.err;

    const Conversation before = readConversation(field);
    const Conversation after = readConversation(desk);
    EXPECT_EQ(before.exitCode, fault.exitCode);
    EXPECT_EQ(after.exitCode, fault.exitCode);
    // The modem's side is the trace's, byte for byte, the fault included.
    ASSERT_EQ(after.toPc.size(), before.toPc.size());
    for (std::size_t index = 0; index < before.toPc.size(); ++index) {
        EXPECT_EQ(describe(after.toPc[index]), describe(before.toPc[index])) << "modem byte " << index;
    }
    // The program's side: the same bytes at the same rates as far as both
    // went, and as far as the modem had heard when its last byte came.
    const std::size_t common = std::min(before.toModem.size(), after.toModem.size());
    for (std::size_t index = 0; index < common; ++index) {
        ASSERT_EQ(describe(after.toModem[index]), describe(before.toModem[index])) << "PC byte " << index;
    }
    EXPECT_GE(common + 48, before.toModemBeforeLastModemAction);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplayedFault,
    ::testing::Values(FieldFault{"InStreamStatusByte", {"--status-after", "2000:18", "--fault-stream", "loader"}, 24},
                      FieldFault{"LostXon", {"--xoff-after", "2000", "--fault-stream", "loader"}, 13},
                      FieldFault{"WrongCountry", {"--ident", "E3,0C,00,01"}, 18},
                      FieldFault{"LineCut", {"--cut-after", "2000", "--fault-stream", "loader"}, 15}),
    [](const ::testing::TestParamInfo<FieldFault>& info) { return std::string(info.param.name); });

const std::string keptTrace = std::string(VUP_SOURCE_DIR) + "/tests/replays/in-stream-status-24.trace";

TEST(Replay, WhereTheProgramSendsWhatTheTraceDidNotRecordItSaysWhereAndEndsWith100) {
    std::string text = readWholeFile(keptTrace);
    ASSERT_FALSE(text.empty());
    // The loader's guard pair, as a different program would send it.
    const std::size_t command = text.find("pc>modem 4C @115200", text.find("pc>modem 02 @115200"));
    ASSERT_NE(command, std::string::npos);
    text.replace(command, 19, "pc>modem 4D @115200");
    const std::size_t lineNumber = static_cast<std::size_t>(std::count(text.begin(), text.begin() + command, '\n')) + 1;
    const TemporaryDirectory folder;
    const std::string doctored = folder.file("doctored.trace");
    writeWholeFile(doctored, text);

    const ChildResult replayed = replayAndCheck(doctored, "");
    ASSERT_TRUE(replayed.exited) << replayed.err;
    EXPECT_EQ(replayed.exitCode, 100) << replayed.err;
    EXPECT_NE(replayed.err.find("the conversations part: PC byte "), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find("is 4C @115200, the trace has 4D @115200 (line " + std::to_string(lineNumber) + ")"),
              std::string::npos)
        << replayed.err;
}

TEST(Replay, ADamagedTraceIsAnErrorNamingItsLineAndNothingRuns) {
    std::string text = readWholeFile(keptTrace);
    const std::size_t at = text.find("modem>pc 06");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "modem>pc 6");
    const std::size_t lineNumber = static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
    const TemporaryDirectory folder;
    const std::string damaged = folder.file("damaged.trace");
    writeWholeFile(damaged, text);

    const ChildResult replayed = replayAndCheck(damaged, "");
    ASSERT_TRUE(replayed.exited);
    EXPECT_EQ(replayed.exitCode, 2);
    EXPECT_EQ(replayed.out, "");
    EXPECT_NE(replayed.err.find(damaged + ":" + std::to_string(lineNumber) + ": a byte record is"), std::string::npos)
        << replayed.err;
}

TEST(TraceFile, IsCreatedForTheUserAlone) {
    const TemporaryDirectory folder;
    const std::string path = folder.file("mode.trace");
    const mode_t previous = ::umask(0);
    const ChildResult run = recordAgainstFault(path, {"--ident", "E3,0C,00,01"});
    ::umask(previous);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 18);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(TraceFile, APathThatIsNoPlainFileIsRefusedWithAWarningAndTheDownloadGoesOn) {
    const TemporaryDirectory folder;
    const std::string target = folder.file("target");
    const std::string link = folder.file("link.trace");
    const std::string directory = folder.file("directory");
    const std::string fifo = folder.file("fifo");
    writeWholeFile(target, "keep me\n");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {link, "it is a symbolic link"},
        {directory, "Is a directory"},
        {fifo, "not a regular file"},  // no reader: refused at once instead of hanging the open
        {directory + "/missing/x.trace", "No such file or directory"},
    };
    for (const auto& c : cases) {
        const ChildResult run = recordAgainstFault(c.path, {"--ident", "E3,0C,00,01"});
        ASSERT_TRUE(run.exited) << c.path;
        EXPECT_EQ(run.exitCode, 18) << c.path << run.err;
        EXPECT_NE(run.err.find("vup: warning: VUP_TRACE: cannot write " + c.path + ": " + c.reason), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("; going on without a trace"), std::string::npos) << run.err;
    }
    EXPECT_EQ(readWholeFile(target), "keep me\n");
}

}  // namespace
}  // namespace vup::test
