// The three forms vup-batch shows a batch in, from recorded event streams:
// the file form by its exact lines, the live table with its columns, cut
// to the terminal, coloured only when asked, and the summary. And the one
// rule above all: a device counts as flashed only when vup says so both
// by its exit status and by its result.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "batch_loop.h"
#include "batch_view.h"
#include "device_run.h"
#include "results_file.h"

namespace vup::batch {
namespace {

// A run that gets through the loader and stops at 35 per cent of the modem code, with no end
// event. It serves by itself as a row of the live table, and followed by goodEnd as a complete
// success.
const std::vector<std::string> goodRun = {
    R"({"event":"start","time":"2026-12-25T17:30:00.000Z","version":"1.0.0","device":"/dev/ttyUSB0","rate":115200,"by_path":null,"serial":"A1B2C3","loader_size":3000,"modem_code_size":319914})",
    R"({"event":"phase","time":"2026-12-25T17:30:00.700Z","phase":"look_for_modem","command":2})",
    R"({"event":"status","time":"2026-12-25T17:30:01.000Z","phase":"look_for_modem","byte":21})",
    R"({"event":"status","time":"2026-12-25T17:30:01.500Z","phase":"look_for_modem","byte":22})",
    R"({"event":"phase","time":"2026-12-25T17:30:02.000Z","phase":"transmit_loader"})",
    R"({"event":"progress","time":"2026-12-25T17:30:02.000Z","image":"loader","sent":0,"total":3000})",
    R"({"event":"progress","time":"2026-12-25T17:30:02.030Z","image":"loader","sent":290,"total":3000})",
    R"({"event":"progress","time":"2026-12-25T17:30:02.100Z","image":"loader","sent":1000,"total":3000})",
    R"({"event":"progress","time":"2026-12-25T17:30:02.300Z","image":"loader","sent":3000,"total":3000})",
    R"({"event":"phase","time":"2026-12-25T17:30:03.000Z","phase":"wait_for_reset"})",
    R"({"event":"phase","time":"2026-12-25T17:30:04.000Z","phase":"look_for_modem","command":4})",
    R"({"event":"phase","time":"2026-12-25T17:30:05.000Z","phase":"transmit_modem_code"})",
    R"({"event":"progress","time":"2026-12-25T17:30:05.000Z","image":"modem_code","sent":0,"total":319914})",
    R"({"event":"progress","time":"2026-12-25T17:30:15.000Z","image":"modem_code","sent":111970,"total":319914})",
};
// The rest of goodRun. Result 20 together with exit 0 is what success looks like: the two numbers
// differ, and both have to be right.
const std::vector<std::string> goodEnd = {
    R"({"event":"progress","time":"2026-12-25T17:30:33.000Z","image":"modem_code","sent":319914,"total":319914})",
    R"({"event":"phase","time":"2026-12-25T17:30:34.000Z","phase":"config_script"})",
    R"({"event":"end","time":"2026-12-25T17:30:35.000Z","result":20,"exit":0,"message":"Modem reports successful download!","signal":null})",
};
// The serial is null here, which the tables show as "-". The why text starts with "vup: " and
// names the device; the views leave out the first, and the summary the second too.
const std::vector<std::string> countryRun = {
    R"({"event":"start","time":"2026-12-25T17:30:00.000Z","version":"1.0.0","device":"/dev/ttyUSB1","rate":115200,"by_path":null,"serial":null})",
    R"({"event":"phase","time":"2026-12-25T17:30:00.700Z","phase":"look_for_modem","command":2})",
    R"({"event":"end","time":"2026-12-25T17:30:03.000Z","result":18,"exit":18,"message":"ERROR(18) Modem target country not compatible with VUP","why":"vup: the modem on /dev/ttyUSB1 identified in the first handshake as made for another country than this firmware; flash it with the firmware for its country","signal":null})",
};

// A wait status as waitpid gives it on Linux: the exit code in the second byte, zero in the low
// one. exited(13) is 3328. A bare signal number, such as SIGKILL, is the status of a process ended
// by that signal.
constexpr int exited(int code) { return code << 8; }

// A run under way since 1000 ms, so each duration in these tests is the given moment less 1000:
// finished at 4500, it took 3500 ms and shows 00:03.
DeviceRun device(const std::string& name) {
    DeviceRun run;
    run.path = "/dev/" + name;
    run.shortName = name;
    run.state = RunState::running;
    run.startedAt = 1000;
    return run;
}

// Feeds recorded lines to a run; the file form's lines for them.
std::vector<std::string> feed(DeviceRun& run, const std::vector<std::string>& lines) {
    std::vector<std::string> written;
    for (const std::string& line : lines) {
        RunEvent event;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(parseRunEvent(line, event)) << line;
        // changeLines gets its lines by comparing two states of a run, so the state before each
        // event is copied. An event that changes nothing worth telling, such as a second status
        // byte in the same phase, adds no line.
        const DeviceRun before = run;
        applyEvent(run, event);
        for (const std::string& out : changeLines(before, run)) written.push_back(out);
    }
    return written;
}

// The end of a run taken through the same comparison as feed. The status is a raw wait status and
// now is on the clock of startedAt, not that of the recorded events.
std::vector<std::string> finish(DeviceRun& run, int status, std::int64_t now) {
    const DeviceRun before = run;
    finishRun(run, status, now);
    return changeLines(before, run);
}

TEST(BatchFileForm, OneLinePerPhaseAndPerTenthAndTheEnd) {
    DeviceRun waiting = device("ttyUSB0");
    // The step from waiting to running is what writes the "started" line, so the test has to begin
    // one state earlier than device() does.
    waiting.state = RunState::waiting;
    DeviceRun run = waiting;
    run.state = RunState::running;
    std::vector<std::string> lines = changeLines(waiting, run);
    for (const std::string& line : feed(run, goodRun)) lines.push_back(line);
    for (const std::string& line : feed(run, goodEnd)) lines.push_back(line);
    for (const std::string& line : finish(run, exited(0), 36000)) lines.push_back(line);
    // Progress is told in whole tenths: 290 of 3,000 is 9 per cent and gives no line, 1,000 is 33
    // and gives 30%, and 111,970 of 319,914 is 35 and gives 30% again. Tenths that were skipped
    // are not made up for, so 100% follows at once.
    const std::vector<std::string> expected = {
        "ttyUSB0: started\n",
        "ttyUSB0: look for modem\n",
        "ttyUSB0: send loader\n",
        "ttyUSB0: send loader 30% 1,000/3,000\n",
        "ttyUSB0: send loader 100% 3,000/3,000\n",
        "ttyUSB0: wait for reset\n",
        "ttyUSB0: look for modem again\n",
        "ttyUSB0: send modem code\n",
        "ttyUSB0: send modem code 30% 111,970/319,914\n",
        "ttyUSB0: send modem code 100% 319,914/319,914\n",
        "ttyUSB0: vel.cfg\n",
        "ttyUSB0: done: 0 Modem reports successful download!\n",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(run.succeeded);

    // This run is running from the start, so no "started" line comes. Its why is told in a line of
    // its own once the run has ended.
    DeviceRun failed = device("ttyUSB1");
    lines = feed(failed, countryRun);
    for (const std::string& line : finish(failed, exited(18), 4000)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ttyUSB1: look for modem\n",
                         "ttyUSB1: failed: 18 ERROR(18) Modem target country not compatible with VUP\n",
                         "ttyUSB1: why: the modem on /dev/ttyUSB1 identified in the first handshake as made for "
                         "another country than this firmware; flash it with the firmware for its country\n",
                     }));

    DeviceRun left = device("ttyUSB2");
    left.state = RunState::waiting;
    const DeviceRun before = left;
    markNotStarted(left, "--max-failures 1 reached");
    EXPECT_EQ(changeLines(before, left), std::vector<std::string>{"ttyUSB2: not started: --max-failures 1 reached\n"});
}

// The moment of the tables below: 17:30:15 by the runs' clock.
constexpr std::int64_t eventsNow = 1798219815000;

// One device in each state the live table has to show: sending modem code, failed, early in its
// first phase, and waiting.
std::vector<DeviceRun> fourRuns() {
    std::vector<DeviceRun> runs{device("ttyUSB0"), device("ttyUSB1"), device("ttyUSB2"), device("ttyUSB3")};
    feed(runs[0], goodRun);
    feed(runs[1], countryRun);
    finishRun(runs[1], exited(18), 4500);
    // Stops after the first status byte, 21, which the table shows as "erasing flash" in place of
    // the phase name.
    feed(runs[2], {goodRun[0], goodRun[1], goodRun[2]});
    runs[3].state = RunState::waiting;
    // -1 stands for a run that has not begun; its row then shows no time at all.
    runs[3].startedAt = -1;
    return runs;
}

// Display columns of a line, colours and its newline left out.
int shownWidth(const std::string& line) {
    std::string text;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\x1b') {
            // Moves to the m that ends the colour, and the loop's ++ steps past it. Each escape in
            // the line has to end in m, as colours do.
            at = line.find('m', at);
            continue;
        }
        if (line[at] != '\n') text += line[at];
    }
    // The first call only counts the characters, the second converts them with room for the
    // closing zero. Both go by the current LC_CTYPE, so a name outside ASCII can be measured only
    // after setlocale has chosen a UTF-8 locale.
    const std::size_t wide = std::mbstowcs(nullptr, text.c_str(), 0);
    std::wstring characters(wide, L'\0');
    std::mbstowcs(characters.data(), text.c_str(), wide + 1);
    return ::wcswidth(characters.c_str(), characters.size());
}

TEST(BatchLiveTable, ShowsEachDeviceWithPhaseBarRateTimeAndResult) {
    const std::vector<DeviceRun> runs = fourRuns();
    // Columns, rows and whether to colour. 132 columns are enough for every column of the table
    // and the result in full.
    const ViewStyle style{132, 40, false};
    const std::vector<std::string> table = liveTable(runs, BatchHeading{0, "", eventsNow}, 18000, style);
    // The first row by numbers: 111,970 bytes from 17:30:05 to 17:30:15 make 11.2 kB/s, 35 per
    // cent fills 7 of the bar's 20 cells, and 18000 less 1000 ms is 00:17. The 207,944 bytes left
    // need about 19 s at that rate, shown as ~00:20.
    const std::vector<std::string> expected = {
        "4 devices, all at once: 2 running, 1 waiting, 0 flashed, 1 failed, about 01:16 left\n",
        // Every column, and the result whole.
        "Device   Serial  Phase                 Progress                   %  Bytes                 Rate   Time    Left  "
        "Result\n",
        "ttyUSB0  A1B2C3  send modem code       [#######.............]   35%  111,970/319,914  11.2 kB/s  00:17  ~00:20\n",
        "ttyUSB1  -       failed                                                                          00:03          "
        "18 another country\n",
        // The loader, the restart, the second handshake and the modem code are still to come.
        "ttyUSB2  A1B2C3  erasing flash                                                                   00:17  ~00:36\n",
        "ttyUSB3  -       waiting\n",
    };
    EXPECT_EQ(table, expected);
    // Before any failure the result wants little room: every column is there.
    std::vector<DeviceRun> running = runs;
    // Takes out the failed ttyUSB1. Row 2 is still ttyUSB0, after the heading and the column
    // titles.
    running.erase(running.begin() + 1);
    EXPECT_EQ(liveTable(running, BatchHeading{0, "", eventsNow}, 18000, style)[2],
              "ttyUSB0  A1B2C3  send modem code       [#######.............]   35%  111,970/319,914  11.2 kB/s  "
              "00:17  ~00:20\n");

    // The notice shown, colour only when asked, and the last column left free.
    const std::vector<std::string> narrow =
        liveTable(runs, BatchHeading{2, "SIGTERM: no new device starts", eventsNow}, 18000, ViewStyle{60, 40, true});
    // Heading, notice, column titles and four devices. The notice moves every device down by one,
    // so ttyUSB1 is at index 4.
    ASSERT_EQ(narrow.size(), 7u);
    // Cut at exactly 59 characters, one less than the terminal's 60 columns, even in the middle of
    // a phrase.
    EXPECT_EQ(narrow[0], "4 devices: 2 running, 1 waiting, 0 flashed, 1 failed, about\n");
    EXPECT_EQ(narrow[1], "\x1b[33mSIGTERM: no new device starts\x1b[0m\n");
    EXPECT_NE(narrow[4].find("\x1b[31m18 "), std::string::npos) << narrow[4];
    for (const std::string& line : narrow) EXPECT_LE(shownWidth(line), 59) << line;
    for (const std::string& line : liveTable(runs, BatchHeading{}, 18000, ViewStyle{200, 40, false})) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

// At 80 columns and narrower, by display columns (a wide or accented
// name too): every row keeps its name, its phase, its per cent and its
// result code.
TEST(BatchLiveTable, AtEightyColumnsEveryRowKeepsNamePhasePerCentAndCode) {
    // Without a UTF-8 locale the wide name below could not be converted or measured. The setting
    // holds for the whole process, so the test puts "C" back at its end.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::vector<DeviceRun> runs = fourRuns();
    runs[2].shortName = "模块-é";  // six columns in nine bytes: two wide characters, an accented one
    for (const int width : {80, 64}) {
        SCOPED_TRACE(width);
        const std::vector<std::string> table =
            liveTable(runs, BatchHeading{0, "", eventsNow}, 18000, ViewStyle{width, 24, true});
        for (const std::string& line : table) EXPECT_LE(shownWidth(line), width - 1) << line;
        ASSERT_EQ(table.size(), 6u);
        EXPECT_NE(table[2].find("ttyUSB0  send modem code"), std::string::npos) << table[2];
        EXPECT_NE(table[2].find(" 35%"), std::string::npos) << table[2];
        EXPECT_NE(table[3].find("ttyUSB1  failed"), std::string::npos) << table[3];
        // The text looked for stops one letter short of "country", so a result cut by that letter
        // still passes. The code 18 and its colour must be there.
        EXPECT_NE(table[3].find("\x1b[31m18 another countr"), std::string::npos) << table[3];
        // The name takes six columns, one less than ttyUSB0, so one space fills its column and two
        // part it from the phase. Padding counted in bytes would put the phase in the wrong place.
        EXPECT_NE(table[4].find("模块-é   erasing flash"), std::string::npos) << table[4];
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(BatchLiveTable, NeverTallerThanTheTerminal) {
    std::vector<DeviceRun> runs(30, device("ttyUSB0"));
    const std::vector<std::string> table = liveTable(runs, BatchHeading{}, 2000, ViewStyle{100, 12, false});
    // One row less than the terminal's 12: the heading, the titles, 8 devices and the closing
    // line, which counts the other 22 of the 30.
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table.back(), "... and 22 devices more (a taller terminal shows them)\n");
}

TEST(BatchSummary, OneRowPerDeviceAndTheDevicesNotStarted) {
    std::vector<DeviceRun> runs{device("ttyUSB0"), device("ttyUSB1"), device("ttyUSB2")};
    feed(runs[0], goodRun);
    feed(runs[0], goodEnd);
    finishRun(runs[0], exited(0), 37000);
    feed(runs[1], countryRun);
    finishRun(runs[1], exited(18), 4500);
    runs[2].state = RunState::waiting;
    runs[2].startedAt = -1;
    markNotStarted(runs[2], "SIGTERM came first");
    // In a file each stays one line, for grep; why under the result, the verdict last.
    const std::vector<std::string> expected = {
        "Summary: 3 devices, 1 flashed, 1 failed, 1 not started, in 00:37\n",
        "Device   Serial  Code  Time   Result\n",
        "ttyUSB0  A1B2C3     0  00:36  Modem reports successful download!\n",
        "ttyUSB1  -         18  00:03  ERROR(18) Modem target country not compatible with VUP\n",
        "                              why: the modem identified in the first handshake as made for another "
        "country than this firmware; flash it with the firmware for its country\n",
        "ttyUSB2  -          -  -      not started: SIGTERM came first\n",
        "Not started: /dev/ttyUSB2\n",
        "Logs: /tmp/logs\n",
        "1 of 3 failed, 1 not started\n",
    };
    // With no width given nothing is wrapped, however long. The 37200 is the time of the whole
    // batch, shown as 00:37, while each row has its own run's time: 37000 less 1000 ms is 00:36.
    EXPECT_EQ(summaryTable(runs, 37200, "/tmp/logs", false), expected);
    // On an 80-column terminal it fits, a long text wrapped under its column.
    const std::vector<std::string> fitted = {  // none wider than 79
        "Summary: 3 devices, 1 flashed, 1 failed, 1 not started, in 00:37\n",
        "Device   Serial  Code  Time   Result\n",
        "ttyUSB0  A1B2C3     0  00:36  Modem reports successful download!\n",
        "ttyUSB1  -         18  00:03  ERROR(18) Modem target country not compatible\n",
        "                              with VUP\n",
        "                              why: the modem identified in the first handshake\n",
        "                                   as made for another country than this\n",
        "                                   firmware; flash it with the firmware for\n",
        "                                   its country\n",
        "ttyUSB2  -          -  -      not started: SIGTERM came first\n",
        "Not started: /dev/ttyUSB2\n",
        "Logs: /tmp/logs\n",
        "1 of 3 failed, 1 not started\n",
    };
    EXPECT_EQ(summaryTable(runs, 37200, "/tmp/logs", false, 80), fitted);
    std::vector<DeviceRun> flashed(2, runs[0]);
    EXPECT_EQ(verdictLine(flashed), "All 2 flashed");
    // The failed device and the one not started both count, though the verdict line tells them
    // apart.
    EXPECT_EQ(batchExitStatus(runs), 2);
}

// How a run ends: its exit status and the end event it wrote, if any.
struct EndCase {
    const char* what;
    const char* endLine;  // nullptr: no end event
    // Made by exited(), or a bare signal number for a run that was killed.
    int waitStatus;
    bool flashed;
    int code;
    const char* message;
};

TEST(BatchVerdict, FlashedOnlyWhenTheExitStatusAndTheResultAgree) {
    const char* good = R"({"event":"end","result":20,"exit":0,"message":"Modem reports successful download!"})";
    // An end event never outweighs the process: after a good end, exit 13 or a signal still means
    // failure, and a signal gives 128 plus its number. Exit 0 with result 0 fails too, so a code
    // of 0 alone does not mean flashed. Without an end event the exit status decides, and the
    // message is found from it.
    const EndCase cases[] = {
        {"success", good, exited(0), true, 0, "Modem reports successful download!"},
        {"success, signal came",
         R"({"event":"end","result":20,"exit":0,"message":"Modem reports successful download!","signal":"SIGTERM"})",
         exited(0), true, 0, "Modem reports successful download! (SIGTERM came during the download)"},
        {"end says 0, vup exits 13", good, exited(13), false, 13,
         "vup exited with 13 after reporting 0 (Modem reports successful download!)"},
        {"killed after a good end", good, SIGKILL, false, 128 + SIGKILL, "vup was ended by SIGKILL"},
        {"killed without an end", nullptr, SIGSEGV, false, 128 + SIGSEGV, "vup was ended by SIGSEGV before its result"},
        {"exit 0 with result 0",
         R"({"event":"end","result":0,"exit":0,"message":"ERROR(31) Unknown message encountered"})", exited(0), false,
         0, "ERROR(31) Unknown message encountered"},
        {"no event channel, exit 0", nullptr, exited(0), true, 0, "Modem reports successful download!"},
        {"no event channel, exit 25", nullptr, exited(25), false, 25, "ERROR(25) Modem reports bad CRC"},
        {"failure", R"({"event":"end","result":15,"exit":15,"message":"ERROR(15) Handshake failed"})", exited(15),
         false, 15, "ERROR(15) Handshake failed"},
    };
    for (const EndCase& test : cases) {
        DeviceRun run = device("ttyUSB0");
        if (test.endLine != nullptr) feed(run, {test.endLine});
        finishRun(run, test.waitStatus, 5000);
        EXPECT_EQ(run.state, RunState::done) << test.what;
        EXPECT_EQ(run.succeeded, test.flashed) << test.what;
        EXPECT_EQ(run.code, test.code) << test.what;
        EXPECT_EQ(run.message, test.message) << test.what;
        EXPECT_EQ(batchExitStatus({run}), test.flashed ? 0 : 1) << test.what;
    }
}

TEST(BatchVerdict, ExitStatusCountsTheDevicesNotFlashedUpToAHundred) {
    std::vector<DeviceRun> runs(150, device("ttyUSB0"));
    for (DeviceRun& run : runs) finishRun(run, exited(0), 2000);
    EXPECT_EQ(batchExitStatus(runs), 0);
    // Finishing a run a second time replaces its first outcome. Seven failures and one device
    // marked as not started, itself flashed until then, make 8.
    for (std::size_t index = 0; index < 7; ++index) finishRun(runs[index], exited(13), 2000);
    markNotStarted(runs[100], "SIGINT came first");
    EXPECT_EQ(batchExitStatus(runs), 8);
    for (DeviceRun& run : runs) finishRun(run, exited(15), 2000);
    // 150 failures are held to the limit. Without it the count could run into 101 and 102, which
    // vup-batch uses for a bad command line and a missing vup.
    EXPECT_EQ(batchExitStatus(runs), maxCountedFailures);
}

TEST(BatchResults, OneJsonLinePerDeviceThatReadsBackWhateverItsTexts) {
    EXPECT_EQ(isoTime(1798219800123), "2026-12-25T17:30:00.123Z");
    EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000Z");
    // A quote, a backslash, a newline and a control character, each of which JSON requires to be
    // escaped. A raw newline would also split the device's line in two.
    DeviceRun run = device("odd \"name\"\\\n\x01");
    run.serial = "A\tB";
    // Wall clock times in milliseconds since 1970, apart from startedAt and the 5000 given to
    // finishRun, which serve to measure durations.
    run.startedWall = 1798219800123;
    run.endedWall = 1798219834000;
    run.logPath = "/logs/01.log";
    finishRun(run, exited(25), 5000);
    const std::string line = resultLine(run);
    ASSERT_EQ(line.back(), '\n');
    // With false as the last argument a parse error throws nothing; it gives a discarded value,
    // which is not an object, so the assert after it fails and shows the line.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    EXPECT_EQ(object["device"], "/dev/odd \"name\"\\\n\x01");
    EXPECT_EQ(object["serial"], "A\tB");
    EXPECT_EQ(object["state"], "failed");
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["exit"], 25);
    EXPECT_EQ(object["message"], "ERROR(25) Modem reports bad CRC");
    // No end event told why.
    EXPECT_TRUE(object["why"].is_null());
    EXPECT_EQ(object["start"], "2026-12-25T17:30:00.123Z");
    EXPECT_EQ(object["end"], "2026-12-25T17:30:34.000Z");
    EXPECT_TRUE(object["trace"].is_null());
}

TEST(BatchView, Numbers) {
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(319914), "319,914");
    EXPECT_EQ(groupedNumber(1234567), "1,234,567");
    // Milliseconds are cut off, not rounded: 59999 is still 59 seconds. From an hour on a third
    // field comes in front without a leading zero: 3723 s is 1:02:03.
    EXPECT_EQ(clockTime(59999), "00:59");
    EXPECT_EQ(clockTime(3599000), "59:59");
    EXPECT_EQ(clockTime(3723000), "1:02:03");
}

}  // namespace
}  // namespace vup::batch
