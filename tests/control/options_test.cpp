// The command line: what each argument returns and what it leaves in the
// settings, the left-to-right stop at the first argument that is not taken,
// and the usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "control/downloader.h"
#include "control/options.h"
#include "expected_texts.h"
#include "seam/console.h"
#include "seam/test_hooks.h"

namespace vup {
namespace {

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRunState();
        consoleCapture(&output);
        consoleScriptKeys("x");  // the /VEL screen waits for a key
    }
    void TearDown() override {
        consoleResetForTest();
        resetRunState();
    }

    // As the run does: left to right, stopping at the first result other than Proceed.
    ResultCode parseAll(const std::vector<std::string>& arguments) {
        ResultCode result = Proceed;
        for (const std::string& argument : arguments) {
            result = parseOption(argument.c_str());
            if (result != Proceed) break;
        }
        return result;
    }

    std::string output;
};

struct PortFields {
    int portNumber;
    int irq;
    int baseAddress;
};

struct RateFields {
    int rateHundreds;
    int divisor;
};

constexpr PortFields com1{1, 4, 0x3F8};
constexpr PortFields com2{2, 3, 0x2F8};
constexpr PortFields com3{3, 4, 0x3E8};
constexpr PortFields com4{4, 3, 0x2E8};
constexpr RateFields rate9600{96, 12};
constexpr RateFields rate19200{192, 6};
constexpr RateFields rate38400{384, 3};
constexpr RateFields rate57600{576, 2};
constexpr RateFields rate115200{1152, 1};

struct OptionCase {
    std::vector<std::string> arguments;
    ResultCode result;
    PortFields port = com2;
    RateFields rate = rate57600;
    int verbose = 1;
    int skipConfirm = 0;
    const char* devicePath = nullptr;
};

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += "[" + argument + "]";
    return text.empty() ? "(none)" : text;
}

TEST_F(OptionsTest, ResultsAndTheSettingsLeftBehind) {
    const OptionCase cases[] = {
        {{}, Proceed},
        // A later option overrides an earlier one; /C sets all three port fields.
        {{"/c=3", "/i=2"}, Proceed, {5, 2, 0x3E8}},
        {{"/i=2", "/c=3"}, Proceed, com3},
        {{"/i=2", "/a=3e8"}, Proceed, {5, 2, 0x3E8}},
        {{"/c=1"}, Proceed, com1},
        {{"/C=4"}, Proceed, com4},
        {{"/c=1", "/c=2"}, Proceed, com2},
        {{"/c=12"}, Proceed, com1},
        {{"/c=5"}, UnsupportedComPort},
        {{"/c=0"}, UnsupportedComPort},
        {{"/c="}, UnsupportedComPort},
        {{"/c"}, SyntaxErrorC},
        {{"/c:1"}, SyntaxErrorC},
        // /A keeps the IRQ and marks the port custom, even when it fails half way.
        {{"/a=3e8"}, Proceed, {5, 3, 0x3E8}},
        {{"/A=3E8"}, Proceed, {5, 3, 0x3E8}},
        {{"/a=3g8"}, NonHexNumber, {5, 3, 0x3}},
        {{"/a=0x3f8"}, NonHexNumber, {5, 3, 0x3F8}},
        {{"/a=g"}, NonHexNumber, {5, 3, 0x2F8}},
        {{"/a="}, NonHexNumber, {5, 3, 0x2F8}},
        {{"/a=12345"}, Proceed, {5, 3, 0x2345}},
        {{"/a=fffff3f8"}, Proceed, {5, 3, 0xF3F8}},
        {{"/a3e8"}, SyntaxErrorA},
        {{"/a"}, SyntaxErrorA},
        // Two characters of /B decide.
        {{"/b=9600"}, Proceed, com2, rate9600},
        {{"/b=96xx"}, Proceed, com2, rate9600},
        {{"/B=19200"}, Proceed, com2, rate19200},
        {{"/b=38400"}, Proceed, com2, rate38400},
        {{"/b=96", "/b=57600"}, Proceed, com2, rate57600},
        {{"/b=115200"}, Proceed, com2, rate115200},
        {{"/b=14400"}, UnsupportedBitRate},
        {{"/b=9"}, UnsupportedBitRate},
        {{"/b="}, UnsupportedBitRate},
        {{"/b"}, SyntaxErrorB},
        {{"/b9600"}, SyntaxErrorB},
        // /I marks the port custom before it looks at anything.
        {{"/i=2"}, Proceed, {5, 2, 0x2F8}},
        {{"/i=5"}, Proceed, {5, 5, 0x2F8}},
        {{"/I=7"}, Proceed, {5, 7, 0x2F8}},
        {{"/i=6"}, UnsupportedIrq, {5, 3, 0x2F8}},
        {{"/i=1"}, UnsupportedIrq, {5, 3, 0x2F8}},
        {{"/i="}, UnsupportedIrq, {5, 3, 0x2F8}},
        {{"/i"}, SyntaxErrorI, {5, 3, 0x2F8}},
        {{"/i2"}, SyntaxErrorI, {5, 3, 0x2F8}},
        // The flags; characters after the letter are ignored.
        {{"/q"}, Proceed, com2, rate57600, 0},
        {{"/Qxyz"}, Proceed, com2, rate57600, 0},
        {{"/P"}, Proceed, com2, rate57600, 1, 1},
        {{"/pq"}, Proceed, com2, rate57600, 1, 1},
        // Anything after a slash and V ends parsing and prints nothing itself.
        {{"/Vxx"}, Informational},
        {{"/v"}, Informational},
        {{"/VE"}, Informational},
        // Not options at all.
        {{"c=1"}, UnknownParameter},
        {{""}, UnknownParameter},
        {{"/"}, UnknownParameter},
        {{"/="}, UnknownParameter},
        {{"/x"}, UnknownParameter},
        {{"/\xC3\xA4"}, UnknownParameter},
        // The first argument not taken ends parsing; later ones are never looked at.
        {{"/x", "/q"}, UnknownParameter},
        {{"/c=5", "/c=1"}, UnsupportedComPort},
        {{"/b=19200", "/c=9", "/b=11"}, UnsupportedComPort, com2, rate19200},
        {{"/?", "/q"}, Informational},
    };
    for (const OptionCase& expected : cases) {
        SCOPED_TRACE(describe(expected.arguments));
        resetRunState();
        output.clear();
        const ResultCode result = parseAll(expected.arguments);
        EXPECT_EQ(result, expected.result);
        EXPECT_EQ(downloadSettings.portNumber, expected.port.portNumber);
        EXPECT_EQ(downloadSettings.irq, expected.port.irq);
        EXPECT_EQ(downloadSettings.baseAddress, expected.port.baseAddress);
        EXPECT_EQ(downloadSettings.rateHundreds, expected.rate.rateHundreds);
        EXPECT_EQ(downloadSettings.divisor, expected.rate.divisor);
        EXPECT_EQ(verbose != 0, expected.verbose != 0);
        EXPECT_EQ(skipConfirm != 0, expected.skipConfirm != 0);
        EXPECT_EQ(downloadSettings.devicePath, nullptr);
        if (expected.arguments.empty() || expected.arguments.front() != "/?") {
            // Messages wait for the end of the run.
            EXPECT_EQ(output, "");
        }
    }
}

TEST_F(OptionsTest, DeviceOptionPointsIntoTheArgumentAndMarksThePortCustom) {
    std::string argument = "/D=/dev/ttyUSB0";
    ASSERT_EQ(parseOption(argument.c_str()), Proceed);
    EXPECT_EQ(downloadSettings.devicePath, argument.c_str() + 3);
    EXPECT_STREQ(downloadSettings.devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(downloadSettings.portNumber, customPortNumber);
    EXPECT_EQ(downloadSettings.irq, 3);
    EXPECT_EQ(downloadSettings.baseAddress, 0x2F8);

    std::string later = "/d=relative/path";
    ASSERT_EQ(parseOption(later.c_str()), Proceed);
    EXPECT_STREQ(downloadSettings.devicePath, "relative/path");
}

TEST_F(OptionsTest, DeviceOptionWithoutAPathIsUnknown) {
    for (const char* argument : {"/D", "/d=", "/Dx", "/D:/dev/ttyS0"}) {
        SCOPED_TRACE(argument);
        resetRunState();
        EXPECT_EQ(parseOption(argument), UnknownParameter);
        EXPECT_EQ(downloadSettings.devicePath, nullptr);
        EXPECT_EQ(downloadSettings.portNumber, 2);
    }
}

TEST_F(OptionsTest, InformationScreenIsShownForVelOnly) {
    // Shorter V options are in the table above: the same result, nothing shown.
    for (const char* argument : {"/VEL", "/vel", "/VELxyz"}) {
        SCOPED_TRACE(argument);
        output.clear();
        consoleScriptKeys("x");
        EXPECT_EQ(parseOption(argument), Informational);
        EXPECT_NE(output, "");
        EXPECT_FALSE(consoleKeyPressed()) << "the screen waits for a key and takes it";
    }
}

TEST_F(OptionsTest, UsageTextIsPrintedWholeByShowUsageAndByTheQuestionMark) {
    EXPECT_EQ(showUsage(), Informational);
    EXPECT_EQ(output, test::usageText);

    output.clear();
    EXPECT_EQ(parseOption("/?anything"), Informational);
    EXPECT_EQ(output, test::usageText);
}

}  // namespace
}  // namespace vup
