// The built vup-batch with a stand-in for vup (support/fake_vup.sh) that
// plays recorded event streams: what each run is given, the file form of a
// whole batch by its lines, the stop after --max-failures, SIGTERM in mid-
// batch.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/batch_program.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace vup::batch {
namespace {

namespace test = vup::test;
using test::readWholeFile;
using test::shellQuoted;

// Time stamps ("2026-12-25T17:30:00.123Z", quoted) as "T".
std::string stampsMasked(std::string text) {
    // In the shape a d stands for one digit and every other character for itself. The quotes
    // belong to it, so only a JSON string that is a stamp and nothing else fits; a stamp inside a
    // longer text stays as it is.
    const std::string shape = "\"dddd-dd-ddTdd:dd:dd.dddZ\"";
    // The size is read anew at each turn, since a replacement shortens the text by 23 characters.
    // Adding to at, not subtracting from the size, keeps the unsigned arithmetic right for a text
    // shorter than the shape: the loop is then never entered.
    for (std::size_t at = 0; at + shape.size() <= text.size(); ++at) {
        bool fits = true;
        for (std::size_t index = 0; index < shape.size() && fits; ++index) {
            const char c = text[at + index];
            fits = shape[index] == 'd' ? digit(c) : c == shape[index];
        }
        if (fits) text.replace(at, shape.size(), "\"T\"");
    }
    return text;
}

// The line form's stamp ("14:05:31 ") off the front of each line.
std::string lineStampsOff(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    // getline drops the newline and the loop puts one back, so blank lines stay and empty text
    // stays empty. A last line without a newline would gain one, which would upset a comparison of
    // sizes before and after.
    for (std::string line; std::getline(in, line);) {
        // The length is tested first, so the indexes after it are in range. More than 9 asks for
        // the eight characters of the stamp, its space and at least one character of text; lines
        // without a stamp, such as the summary, pass unchanged.
        const bool stamped = line.size() > 9 && digit(line[0]) && digit(line[1]) && line[2] == ':' &&
                             digit(line[3]) && digit(line[4]) && line[5] == ':' && digit(line[6]) && digit(line[7]) &&
                             line[8] == ' ';
        out += (stamped ? line.substr(9) : line) + "\n";
    }
    return out;
}

// Unquoted time stamps ("2026-12-25T17:30:00.123Z") as "T".
std::string isoMasked(std::string text) {
    // The match of stampsMasked without the quotes, for the log, where a stamp stands in the
    // middle of a sentence: "started 2026-12-25T17:30:00.123Z:" becomes "started T:".
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    for (std::size_t at = 0; at + shape.size() <= text.size(); ++at) {
        bool fits = true;
        for (std::size_t index = 0; index < shape.size() && fits; ++index) {
            const char c = text[at + index];
            fits = shape[index] == 'd' ? digit(c) : c == shape[index];
        }
        // The 24 characters shrink to one and ++at steps past it, so the search goes on right
        // behind the stamp.
        if (fits) text.replace(at, shape.size(), "T");
    }
    return text;
}

// Both variables are set around the batch to values no run may end up with: the expected log shows
// event channel 3 instead of 9, and a trace file of the run's own instead of the shared one.
TEST_F(BatchProgram, EachRunGetsItsOwnChannelLogTraceAndProcessGroupAndNoTerminal) {
    ::setenv("VUP_TRACE", "/tmp/one-trace-for-all", 1);
    ::setenv("VUP_EVENTS", "9", 1);
    const std::string good = device("good", goodStream("A1"));
    const test::ChildResult result = test::runChild(
        VUP_BATCH, batchArguments({"--trace", "--report", folder.file("runs.jsonl"), "/B=115200", good}));
    ::unsetenv("VUP_TRACE");
    ::unsetenv("VUP_EVENTS");
    // The asserts wait until the variables are unset: a failed ASSERT returns from the test at
    // once and would leave them set for the tests after it in this process.
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The log names its device, its times and its adapter around what vup wrote.
    EXPECT_EQ(isoMasked(readWholeFile(folder.file("logs/01-good.log"))),
              "vup-batch: " + good + " started T: /D=" + good + " /B=115200 /Q\n" + "arguments: /D=" + good +
                  " /B=115200 /Q\n" + "events: 3 report: " + folder.file("runs.jsonl") +
                  " trace: " + folder.file("logs/01-good.trace") +
                  "\n"
                  "process group: its own\n"
                  "input: /dev/null\n"
                  "to standard error\n"
                  "vup-batch: " +
                  good + " ended T after 00:00: 0 Modem reports successful download!\nvup-batch: adapter: not known, serial SN-A1\n");
}

// One device for each kind of end: flashed, failed by vup's own result, killed before a result,
// and an exit status that contradicts the result. With -j 1 they run one after another in the
// order given, so the whole output can be compared line by line.
TEST_F(BatchProgram, FileFormOfAWholeBatchByItsLines) {
    const std::string good = device("good", goodStream("A1"));
    const std::string country =
        device("country", failedStream(18, "ERROR(18) Modem target country not compatible with VUP"));
    // startLine breaks off inside the serial, so K9 and the closing quote and brace complete the
    // start event. The fake then kills itself with SIGKILL; with no end event the code becomes 128
    // + 9 = 137, while the serial SN-K9 is already known.
    const std::string killed = device("killed", startLine + "K9\"}\nkill KILL\n");
    // The recorded stream reports success, then the process exits with 13. The exit status wins,
    // and the message names both.
    const std::string lying = device("lying", goodStream("L1") + "exit 13\n");
    const std::string absent = folder.file("absent");
    const test::ChildResult result = test::runChild(
        VUP_BATCH,
        batchArguments({"-j", "1", "--results", folder.file("results.jsonl"), good, country, killed, lying}));
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> expected = {
        "vup-batch: 4 devices, at most 1 at once; logs in " + folder.file("logs"),
        "good: started",
        "good: look for modem",
        "good: send modem code",
        "good: send modem code 50% 159,957/319,914",
        "good: send modem code 100% 319,914/319,914",
        "good: done: 0 Modem reports successful download!",
        "country: started",
        "country: look for modem",
        "country: failed: 18 ERROR(18) Modem target country not compatible with VUP",
        "killed: started",
        "killed: failed: 137 vup was ended by SIGKILL before its result",
        "lying: started",
        "lying: look for modem",
        "lying: send modem code",
        "lying: send modem code 50% 159,957/319,914",
        "lying: send modem code 100% 319,914/319,914",
        "lying: failed: 13 vup exited with 13 after reporting 0 (Modem reports successful download!)",
        "Summary: 4 devices, 1 flashed, 3 failed, 0 not started, in MM:SS",
        "Device   Serial  Code  Time   Result",
        "good     SN-A1      0  MM:SS  Modem reports successful download!",
        "country  SN-X      18  MM:SS  ERROR(18) Modem target country not compatible with VUP",
        "killed   SN-K9    137  MM:SS  vup was ended by SIGKILL before its result",
        "lying    SN-L1     13  MM:SS  vup exited with 13 after reporting 0 (Modem reports successful download!)",
        "Logs: " + folder.file("logs"),
        "3 of 4 failed",
    };
    // lineStampsOff knows a stamp by its digits, so it works on the raw output, before timesMasked
    // turns durations into MM:SS. The size check after this one counts 17 stamped lines (6 for
    // good, 3 for country, 2 for killed, 6 for lying) of nine stamp characters each; the heading
    // and the summary carry none.
    EXPECT_EQ(linesOf(timesMasked(lineStampsOff(result.out))), expected);
    // Each line of a run is stamped with the time of day.
    EXPECT_EQ(lineStampsOff(result.out).size() + 9 * 17, result.out.size());

    // The same ends for scripts, one JSON line each.
    const std::string logs = folder.file("logs");
    // For killed and lying, "why" repeats the message, as the verdict is the batch's own;
    // country's end event gave no reason, so there it is null even though the run failed. The R"x(
    // delimiter is needed where a text itself contains a parenthesis followed by a quote, which
    // would end a plain raw string.
    const std::vector<std::string> results = {
        R"({"device":")" + good +
            R"(","name":"good","serial":"SN-A1","state":"flashed","ok":true,"exit":0,)"
            R"("message":"Modem reports successful download!","why":null,"start":"T","end":"T","log":")" +
            logs + R"(/01-good.log","trace":null})",
        R"({"device":")" + country +
            R"(","name":"country","serial":"SN-X","state":"failed","ok":false,"exit":18,)"
            R"("message":"ERROR(18) Modem target country not compatible with VUP","why":null,"start":"T","end":"T",)"
            R"("log":")" +
            logs + R"(/02-country.log","trace":null})",
        R"({"device":")" + killed +
            R"(","name":"killed","serial":"SN-K9","state":"failed","ok":false,"exit":137,)"
            R"("message":"vup was ended by SIGKILL before its result",)"
            R"("why":"vup was ended by SIGKILL before its result","start":"T","end":"T","log":")" +
            logs + R"(/03-killed.log","trace":null})",
        R"({"device":")" + lying +
            R"(","name":"lying","serial":"SN-L1","state":"failed","ok":false,"exit":13,)"
            R"x("message":"vup exited with 13 after reporting 0 (Modem reports successful download!)",)x"
            R"x("why":"vup exited with 13 after reporting 0 (Modem reports successful download!)",)x"
            R"("start":"T","end":"T","log":")" +
            logs + R"(/04-lying.log","trace":null})",
    };
    const std::string written = stampsMasked(readWholeFile(folder.file("results.jsonl")));
    EXPECT_EQ(linesOf(written), results);

    // No vup at all: nothing starts. A vup the system will not run fails
    // each device, and says why.
    const test::ChildResult missing =
        test::runChild(VUP_BATCH, {"--vup", folder.file("no-vup"), "--log-dir", folder.file("logs2"), good});
    // 102 is kept apart from the count of failed devices: the batch ends before its heading, so
    // standard output stays empty.
    EXPECT_EQ(missing.exitCode, 102) << missing.out;
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "vup-batch: cannot find " + folder.file("no-vup") + " to run (--vup names another)\n");
    // The first byte is built separately because a hex escape takes in every hex digit after it,
    // and the E of ELF is one: written as one literal, the escape would swallow it.
    const std::string notAProgram = std::string(1, '\x7f') + "ELF not a program";
    // The file needs its execute bit as well, set next. Without it the system would refuse with a
    // permission error and not with "Exec format error".
    test::writeWholeFile(folder.file("broken-vup"), notAProgram);
    ::chmod(folder.file("broken-vup").c_str(), 0755);
    // Both devices count as failed, hence exit status 2. A program that cannot be run gets code
    // 127, as in a shell.
    const test::ChildResult broken = test::runChild(
        VUP_BATCH, {"--vup", folder.file("broken-vup"), "--log-dir", folder.file("logs2"), good, absent});
    EXPECT_EQ(broken.exitCode, 2) << broken.out;
    EXPECT_NE(broken.out.find("good: failed: 127 cannot run " + folder.file("broken-vup") + ": Exec format error\n"),
              std::string::npos)
        << broken.out;
}

TEST_F(BatchProgram, MaxFailuresStartsNoNewDeviceAndNamesThoseNotStarted) {
    // modem-1 waits on this fifo and so keeps one of the two jobs busy while modem-2 fails and
    // reaches the limit. The test can then see a run that was going on at the stop end in its own
    // way.
    const std::string hold = fifo("hold");
    std::vector<std::string> devices;
    for (int index = 1; index <= 8; ++index) {
        const std::string name = "modem-" + std::to_string(index);
        // modem-2 and modem-5 are faulty; modem-1 goes on only once the
        // stop has been said, so the order of events is fixed.
        const std::string stream = index == 2   ? failedStream(25, "ERROR(25) Modem reports bad CRC")
                                   : index == 5 ? failedStream(15, "ERROR(15) Handshake failed")
                                   : index == 1 ? goodStream("1", hold)
                                                : goodStream(std::to_string(index));
        devices.push_back(device(name, stream));
    }
    ::setenv("FAKE_VUP_JOURNAL", folder.file("journal").c_str(), 1);
    std::vector<std::string> arguments =
        batchArguments({"--jobs", "2", "--max-failures", "1", "--results", folder.file("results.jsonl")});
    arguments.insert(arguments.end(), devices.begin(), devices.end());
    // The journal's path has to be set when the batch starts, since a child gets its environment
    // at that moment. Unsetting it afterwards leaves this batch as it is and keeps the path from
    // later tests.
    test::ChildProcess batch(VUP_BATCH, arguments, test::ChildProcess::Input::devNull);
    ::unsetenv("FAKE_VUP_JOURNAL");
    // This wait must come before the release: if modem-1 could end first, its job would be free
    // before the limit is reached and modem-3 might start.
    ASSERT_TRUE(batch.readUntil("vup-batch: --max-failures 1 reached: no new device starts\n")) << batch.out();
    release(hold);
    const test::ChildResult result = batch.finish();
    ASSERT_TRUE(result.exited);
    // One failed, six never started.
    EXPECT_EQ(result.exitCode, 7) << result.out;
    // Two runs at once write to the journal in no fixed order, so the lines are sorted. Nothing
    // from modem-3 on may appear, modem-5 with its second failure included.
    std::vector<std::string> ran = linesOf(journal());
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"begin modem-1", "begin modem-2", "end modem-1", "end modem-2"}));
    const std::string out = timesMasked(result.out);
    for (int index = 3; index <= 8; ++index) {
        EXPECT_NE(out.find("modem-" + std::to_string(index) + ": not started: --max-failures 1 reached\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("modem-1: done: 0 Modem reports successful download!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Summary: 8 devices, 1 flashed, 1 failed, 6 not started, in MM:SS\n"), std::string::npos) << out;
    // This line gives the devices by full path, unlike the short names elsewhere. Index 3 is
    // modem-3, which is devices[2].
    std::string notStarted = "Not started:";
    for (int index = 3; index <= 8; ++index) notStarted += " " + devices[static_cast<std::size_t>(index - 1)];
    EXPECT_NE(out.find(notStarted + "\n"), std::string::npos) << out;
    // A device that never ran still gets its line: the reason stands in the message, and exit,
    // times, log and trace are null, not zero or empty.
    EXPECT_NE(readWholeFile(folder.file("results.jsonl"))
                  .find(R"("name":"modem-8","serial":null,"state":"not_started","ok":false,"exit":null,)"
                        R"("message":"--max-failures 1 reached","why":null,"start":null,"end":null,"log":null,"trace":null})"),
              std::string::npos)
        << readWholeFile(folder.file("results.jsonl"));
}

TEST_F(BatchProgram, SigtermStartsNoNewDeviceAndTheRunningOnesEndWithTheirOwnResults) {
    const std::string first = fifo("first");
    const std::string second = fifo("second");
    std::vector<std::string> devices{
        device("modem-1", goodStream("1", first)),
        device("modem-2", failedStream(26, "ERROR(26) Modem reports inter-gap timeout", second)),
        device("modem-3", goodStream("3")),
        device("modem-4", goodStream("4")),
    };
    ::setenv("FAKE_VUP_JOURNAL", folder.file("journal").c_str(), 1);
    std::vector<std::string> arguments = batchArguments({"-j", "2"});
    arguments.insert(arguments.end(), devices.begin(), devices.end());
    test::ChildProcess batch(VUP_BATCH, arguments, test::ChildProcess::Input::devNull);
    ::unsetenv("FAKE_VUP_JOURNAL");
    // Both waits are needed before the signal. The journal shows that the second run has begun,
    // the output that the batch has read its events; the line awaited below counts 2 running
    // downloads.
    ASSERT_TRUE(waitForJournal("begin modem-2\n")) << journal();
    ASSERT_TRUE(batch.readUntil("modem-2: look for modem\n")) << batch.out();
    batch.sendSignal(SIGTERM);
    ASSERT_TRUE(batch.readUntil("vup-batch: SIGTERM: no new device starts; the 2 running downloads finish\n"))
        << batch.out();
    // A second stop changes nothing: the runs are never cut off.
    batch.sendSignal(SIGINT);
    // The fifos stay shut until SIGINT has arrived. Released earlier, the runs could end and the
    // batch with them, and the second signal would prove nothing.
    ASSERT_TRUE(batch.waitUntilDelivered(SIGINT));
    release(first);
    release(second);
    const test::ChildResult result = batch.finish();
    ASSERT_TRUE(result.exited) << result.out;
    // One failure and two devices not started make 3; the signal itself adds nothing to the
    // status.
    EXPECT_EQ(result.exitCode, 3) << result.out;
    EXPECT_EQ(journal().find("modem-3"), std::string::npos) << journal();
    const std::string out = timesMasked(result.out);
    // The two runs may end in either order, so each line is looked for on its own instead of
    // comparing the whole output.
    for (const char* line : {
             "modem-3: not started: SIGTERM came first\n",
             "modem-4: not started: SIGTERM came first\n",
             "modem-1: done: 0 Modem reports successful download!\n",
             "modem-2: failed: 26 ERROR(26) Modem reports inter-gap timeout\n",
             "Summary: 4 devices, 1 flashed, 1 failed, 2 not started, in MM:SS\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    EXPECT_NE(out.find("Not started: " + devices[2] + " " + devices[3] + "\n"), std::string::npos) << out;
}

TEST_F(BatchProgram, HelpVersionAndABadCommandLine) {
    // --help counts even after a device name. rfind with position 0 looks at the start alone, so
    // comparing it with 0 asks whether the output begins with the text.
    const test::ChildResult help = test::runChild(VUP_BATCH, {"/dev/ttyUSB0", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: vup-batch [options] [/B=rate] [/P] DEVICE...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  101      a bad command line; nothing was started\n"), std::string::npos) << help.out;
    // Every program of the project answers --version alike.
    for (const auto& [program, name] : {std::pair{VUP_BATCH, "vup-batch "}, std::pair{VUP_PROGRAM, "vup "},
                                        std::pair{VUP_MODEM_SIM, "vup-modem-sim "}}) {
        const test::ChildResult version = test::runChild(program, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << program;
        EXPECT_EQ(version.out.rfind(name, 0), 0u) << version.out;
        // The first newline is also the last character, so the answer is exactly one line.
        EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
    }
    const test::ChildResult bad = test::runChild(VUP_BATCH, {"/C=1", "/dev/ttyUSB0"});
    EXPECT_EQ(bad.exitCode, 101);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "vup-batch: /C=1 names a port; name each device on the command line instead\n");
    // The two spellings are compared by the path they resolve to. /dev/null serves because it
    // exists wherever the test runs.
    const test::ChildResult twice = test::runChild(VUP_BATCH, {"/dev/null", "/dev/../dev/null"});
    EXPECT_EQ(twice.exitCode, 101);
    EXPECT_EQ(twice.err,
              "vup-batch: /dev/null and /dev/../dev/null are the same device (/dev/null): two downloads cannot share a "
              "line\n");
}

}  // namespace
}  // namespace vup::batch
