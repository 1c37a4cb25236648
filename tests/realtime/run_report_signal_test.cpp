// The run report when a signal comes from outside during a download in
// real time: held until the download ends, then reported.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash_memory.h"
#include "image/image.h"
#include "support/child_process.h"
#include "support/image_flash.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/run_reports.h"
#include "support/test_files.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

const std::string wholeDownloadPhases =
    "look_for_modem/2:21,22 transmit_loader:20 wait_for_reset: look_for_modem/4:21,22 transmit_modem_code:20";
const std::string wholeImages = "loader=6187/6187/whole modem_code=319914/319914/whole";

// The built program in real time, stopped from outside: SIGTERM as the
// modem announces its erase, which then fails. The download ends with its
// own result and the report names the signal. The events go to standard
// output, where the test waits for that status byte.
TEST(RunReportSignal, ASignalFromOutsideIsHeldAndReported) {
    TemporaryDirectory folder("vup-report");
    const std::string path = folder.file("reports.jsonl");
    ChildProcess modem(VUP_MODEM_SIM, {"--command-rate", "115200", "--second-status", "1B", "--time-limit", "60"},
                       ChildProcess::Input::devNull, std::chrono::seconds(90));
    ASSERT_TRUE(modem.readUntil("\n"));
    const std::string line = modem.out().substr(0, modem.out().find('\n'));
    ::setenv("VUP_REPORT", path.c_str(), 1);
    ::setenv("VUP_EVENTS", "1", 1);
    ChildProcess program(VUP_PROGRAM, {"/Q", "/B=115200", "/D=" + line}, ChildProcess::Input::devNull,
                         std::chrono::seconds(60));
    ::unsetenv("VUP_EVENTS");
    ::unsetenv("VUP_REPORT");
    ASSERT_TRUE(program.readUntil("\"event\":\"status\"")) << program.out();
    program.sendSignal(SIGTERM);
    const ChildResult result = program.finish();
    modem.sendSignal(SIGTERM);
    modem.finish();

    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 27) << result.out << result.err;
    EXPECT_NE(result.out.find("\"signal\":\"SIGTERM\"}\n"), std::string::npos) << result.out;
    const std::vector<ReportSummary> reports = checkedReports(path);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "27");
    EXPECT_EQ(reports[0].signal, "SIGTERM");
    EXPECT_EQ(reports[0].phases, "look_for_modem/2:21,27");
}

}  // namespace
}  // namespace vup::test
