// What each result code prints and the exit status it gives the shell.
#include <gtest/gtest.h>

#include <string>

#include "common/result_codes.h"
#include "control/options.h"
#include "control/report_result.h"
#include "expected_texts.h"
#include "seam/test_hooks.h"

namespace vup {
namespace {

std::string printed(void (*print)(ResultCode), ResultCode code) {
    std::string output;
    consoleCapture(&output);
    print(code);
    consoleResetForTest();
    return output;
}

std::string usageText() {
    std::string output;
    consoleCapture(&output);
    showUsage();
    consoleResetForTest();
    return output;
}

constexpr const char* unknownLine = "  ERROR(31) Unknown message encountered\n\n";

struct MessageCase {
    ResultCode code;
    const char* text;
};

TEST(ReportResult, PrintsTheWholeMessageOfEveryCode) {
    for (const auto& [code, text] : test::resultMessages) {
        SCOPED_TRACE(code);
        EXPECT_EQ(printed(reportResult, static_cast<ResultCode>(code)), text);
    }
    const MessageCase cases[] = {
        // No message of their own: the fixed line naming 31, then an empty line.
        {2, unknownLine},  {17, unknownLine},   {19, unknownLine}, {31, unknownLine}, {0, unknownLine},
        {-1, unknownLine}, {-128, unknownLine}, {32, unknownLine}, {99, unknownLine}, {0x7FFF, unknownLine},
    };
    for (const MessageCase& expected : cases) {
        SCOPED_TRACE(expected.code);
        EXPECT_EQ(printed(reportResult, expected.code), expected.text);
    }
}

TEST(ReportResult, UserAbortPrintsItsLineThenTheUsageText) {
    const std::string usage = usageText();
    ASSERT_NE(usage, "");
    EXPECT_EQ(printed(reportResult, UserAborted), "Download Aborted by User\n" + usage);
}

struct ExitCase {
    ResultCode code;
    int exitCode;
};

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
