// What each result code prints and the exit status it gives the shell.
#include <gtest/gtest.h>

#include <string>

#include "control/options.h"
#include "control/result_codes.h"
#include "pc/console.h"

namespace vup {
namespace {

// Runs one print function with the console redirected into a local string and returns what it
// wrote. The capture works through a pointer to that string, so it must be reset before the string
// goes out of scope, or later console output would reach a dead object.
std::string printed(void (*print)(ResultCode), ResultCode code) {
    std::string output;
    consoleCapture(&output);
    print(code);
    consoleResetForTest();
    return output;
}

// Same capture and reset as in printed(), kept separate because showUsage takes no code.
std::string usageText() {
    std::string output;
    consoleCapture(&output);
    showUsage();
    consoleResetForTest();
    return output;
}

// The number in this text is fixed: code 99 prints ERROR(31), not ERROR(99).
constexpr const char* unknownLine = "  ERROR(31) Unknown message encountered\n\n";

struct MessageCase {
    ResultCode code;
    // The complete output, leading spaces and line ends included. It is compared as a std::string,
    // so by content and not by pointer.
    const char* text;
};

TEST(ReportResult, PrintsTheWholeMessageOfEveryCode) {
    const MessageCase cases[] = {
        {3, " OK\n"},
        {4, "  ERROR(04) Unknown parameter in command line\n"},
        {5, "  ERROR(05) Non Hexidecimal number\n"},
        {6, "  ERROR(06) Syntax error in /A\n"},
        {7, "  ERROR(07) Unsupported bit rate\n"},
        {8, "  ERROR(08) Syntax error in /B\n"},
        {9, "  ERROR(09) Unsupported COM port\n"},
        {10, "  ERROR(10) Syntax error in /C\n"},
        {11, "  ERROR(11) Unsupported IRQ number\n"},
        {12, "  ERROR(12) Syntax error in /I\n"},
        {13, "  ERROR(13) Modem not responding\n"},
        {14, "  Handshake complete\n"},
        {15, "  ERROR(15) Handshake failed\n"},
        {16, "  ERROR(16) Modem platform not compatible with VUP\n"},
        {18, "  ERROR(18) Modem target country not compatible with VUP\n"},
        {20, "  Modem reports successful download!\n"},
        {21, "  Erasing *FLASH* memory\n"},
        {22, "  Erasure complete!\n"},
        {23, "  Looking for modem\n"},
        {24, "  ERROR(24) Modem reports bad line checksum\n"},
        {25, "  ERROR(25) Modem reports bad CRC\n"},
        {26, "  ERROR(26) Modem reports inter-gap timeout\n"},
        {27, "  ERROR(27) Modem reports block erase error\n"},
        {28, "  ERROR(28) Modem reports write error\n"},
        {29, "  ERROR(29) Modem reports bad programming voltage\n"},
        {30, "  ERROR(30) Modem code is corrupted\nProgram terminated\n"},
        // No message of their own: the fixed line naming 31, then an empty line.
        {2, unknownLine},
        {17, unknownLine},
        {19, unknownLine},
        {31, unknownLine},
        {0, unknownLine},
        {-1, unknownLine},
        {-128, unknownLine},
        {32, unknownLine},
        {99, unknownLine},
        {0x7FFF, unknownLine},
    };
    for (const MessageCase& expected : cases) {
        // Names the code in a failure, since all rows share one EXPECT and the loop goes on after
        // a mismatch.
        SCOPED_TRACE(expected.code);
        EXPECT_EQ(printed(reportResult, expected.code), expected.text);
    }
}

TEST(ReportResult, UserAbortPrintsItsLineThenTheUsageText) {
    // The expected text comes from showUsage itself, so rewording the usage does not break this
    // test.
    const std::string usage = usageText();
    // Without this check an empty usage text would let the comparison below pass with the first
    // line alone.
    ASSERT_NE(usage, "");
    EXPECT_EQ(printed(reportResult, UserAborted), "Download Aborted by User\n" + usage);
}

struct ExitCase {
    ResultCode code;
    int exitCode;
};

// A shell sees only the low byte of an exit status: -1 becomes 255, and 256 would become 0. Codes
// whose low byte is 0 must therefore map to UnknownMessage (31), leaving 0 to DownloadSucceeded.
// 276 is 256 + 20, so it gives 20, not 0.
TEST(ExitCodeFor, SuccessIsZeroAndNoFailureEverReadsAsSuccess) {
    const ExitCase cases[] = {
        {DownloadSucceeded, 0},
        {UserAborted, 1},
        {Informational, 3},
        {UnknownParameter, 4},
        {HandshakeFailed, 15},
        {BadLineChecksum, 24},
        {ModemCodeCorrupted, 30},
        {UnknownMessage, 31},
        {StartDownload, 23},
        {99, 99},
        {127, 127},
        // Status bytes 80h to FFh arrive as negative codes: their own byte.
        {-1, 255},
        {-128, 128},
        // The shell would read these as success.
        {0, UnknownMessage},
        {256, UnknownMessage},
        {-256, UnknownMessage},
        {276, 20},  // low byte 20, but not the success code itself
    };
    for (const ExitCase& expected : cases) {
        SCOPED_TRACE(expected.code);
        EXPECT_EQ(exitCodeFor(expected.code), expected.exitCode);
    }
}

}  // namespace
}  // namespace vup
