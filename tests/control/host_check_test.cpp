// vup --check: one line per finding and a verdict, exit 0 when a download
// could start and 15 with the reason when not, and never a byte on the line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "seam/test_hooks.h"
#include "support/child_process.h"
#include "support/file_redirect.h"
#include "support/program_state.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace vup {
namespace {

using test::ChildProcess;
using test::ChildResult;

TEST(HostCheck, OptionsAreReadAsForADownloadAndQuietLeavesTheVerdictAlone) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;  // whole, or the last line when it starts with "Verdict"
        std::string said = "";  // standard error, whole
    };
    const Case cases[] = {
        // A bad argument is named on standard error, as a run names it.
        {{"--check", "/b=14400"},
         7,
         "  ERROR(07) Unsupported bit rate\n",
         "vup: '/b=14400': the bit rates are 9600, 19200, 38400, 57600 and 115200, such as /B=115200\n"},
        {{"/c=9", "--check"},
         9,
         "  ERROR(09) Unsupported COM port\n",
         "vup: '/c=9': the COM ports are 1 to 4 (/C=1); any other device by its path (/D=path)\n"},
        {{"--check", "/X"}, 4, "  ERROR(04) Unknown parameter in command line\n",
         "vup: '/X' is not an option; vup --help lists them\n"},
        {{"--check", "--foo"}, 4, "  ERROR(04) Unknown parameter in command line\n",
         "vup: '--foo' is not an option (options begin with /, such as /B=115200); vup --help lists them\n"},
        {{"--check", "/D"}, 4, "  ERROR(04) Unknown parameter in command line\n",
         "vup: '/D' names no device: give it as /D=path (such as /D=/dev/ttyUSB0); vup --help lists the options\n"},
        {{"--check", "/q", "/d=/nonexistent/ttyUSB9"},
         15,
         "Verdict: no download could start (exit 15): device: /nonexistent/ttyUSB9: no such device (No such file or "
         "directory); "},
        {{"--check", "/q", "/d=/dev/null"},
         15,
         "Verdict: no download could start (exit 15): device: /dev/null: not a serial device (1:3)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        test::resetProgramState();
        std::string output;
        consoleCapture(&output);
        const test::FileRedirect standardError(STDERR_FILENO, "");
        EXPECT_EQ(test::runProgram(c.arguments), c.exitCode);
        consoleResetForTest();
        EXPECT_EQ(standardError.content(), c.said);
        // The list of devices here depends on the machine: only its start is fixed.
        EXPECT_EQ(output.substr(0, c.output.size()), c.output);
        EXPECT_EQ(output.find("  ok"), std::string::npos) << "quiet shows the verdict alone";
    }
    test::resetProgramState();
}

}  // namespace
}  // namespace vup
