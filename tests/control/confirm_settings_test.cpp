// The settings block and the Y/N prompt, with captured output and scripted keys.
#include <cstddef>
#include <gtest/gtest.h>
#include <string_view>

#include <string>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/screens.h"
#include "seam/console.h"
#include "seam/test_hooks.h"

namespace vup {
namespace {

using namespace std::literals;

constexpr char prompt[] = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

class ConfirmSettings : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        consoleResetForTest();
        consoleCapture(&output);
    }
    void TearDown() override {
        consoleResetForTest();
        resetSettings();
    }

    ResultCode confirmWithKeys(std::string_view keys) {
        consoleScriptKeys(keys);
        return confirmSettings();
    }

    std::string output;
};

struct BlockCase {
    const char* name;
    DownloadSettings settings;
    const char* block;
};

const BlockCase blockCases[] = {
    {"Defaults", DownloadSettings{},
     "\n\nCurrent Settings :\n\n"
     "  COM Port   : 2\n"
     "  IRQ Number : 3\n"
     "  Base Addr  : 0x2F8\n"
     "  Bit Rate   : 57600 bps\n\n"},
    {"CustomBaseBelow100h", DownloadSettings{5, 7, 0x2F, 1152, 1, nullptr},
     "\n\nCurrent Settings :\n\n"
     "  COM Port   : CUSTOM\n"
     "  IRQ Number : 7\n"
     "  Base Addr  : 0x 2F\n"
     "  Bit Rate   : 115200 bps\n\n"},
    {"ComOneSlowest", DownloadSettings{1, 4, 0x3F8, 96, 12, nullptr},
     "\n\nCurrent Settings :\n\n"
     "  COM Port   : 1\n"
     "  IRQ Number : 4\n"
     "  Base Addr  : 0x3F8\n"
     "  Bit Rate   : 9600 bps\n\n"},
    {"BaseWiderThanField", DownloadSettings{5, 3, 0xFFFF, 384, 3, nullptr},
     "\n\nCurrent Settings :\n\n"
     "  COM Port   : CUSTOM\n"
     "  IRQ Number : 3\n"
     "  Base Addr  : 0xFFFF\n"
     "  Bit Rate   : 38400 bps\n\n"},
    // The device chosen by path is shown in place of the IRQ and the base
    // address, which mean nothing for it; control characters in it are not
    // passed to the terminal.
    {"DevicePath", DownloadSettings{5, 3, 0x2F8, 576, 2, "/dev/tty\x1b[2JUSB0"},
     "\n\nCurrent Settings :\n\n"
     "  COM Port   : CUSTOM\n"
     "  Device     : /dev/tty?[2JUSB0\n"
     "  Bit Rate   : 57600 bps\n\n"},
};

TEST_F(ConfirmSettings, ShowsTheBlockThenThePrompt) {
    for (const BlockCase& testCase : blockCases) {
        SCOPED_TRACE(testCase.name);
        output.clear();
        downloadSettings = testCase.settings;
        EXPECT_EQ(confirmWithKeys("y"), StartDownload);
        EXPECT_EQ(output, std::string(testCase.block) + prompt + "Y\n");
    }
}

struct KeyCase {
    const char* name;
    std::string_view keys;
    ResultCode result;
    const char* afterPrompt;  // what follows the prompt on the screen
    int nextKey;              // the key left unread afterwards
};

const KeyCase keyCases[] = {
    {"UpperY", "Y"sv, StartDownload, "Y\n", -1},
    {"LowerY", "y"sv, StartDownload, "Y\n", -1},
    {"UpperN", "N"sv, UserAborted, "N\n", -1},
    {"LowerN", "n"sv, UserAborted, "N\n", -1},
    {"IgnoredKeysBeforeY", "\r\n\x1b x?\ty"sv, StartDownload, "Y\n", -1},
    {"BytesAboveAsciiIgnored", "\xff\xfd\xe9y"sv, StartDownload, "Y\n", -1},
    {"ZeroByteIgnored", "\0n"sv, UserAborted, "N\n", -1},
    {"OnlyTheAnswerIsRead", "yn"sv, StartDownload, "Y\n", 'n'},
    // No key can come: nobody agreed, so no download. Only the newline
    // that ends the prompt's line; nobody typed N.
    {"EndOfInput", ""sv, UserAborted, "\n", -1},
    {"EndOfInputAfterIgnoredKeys", "\x1bxq"sv, UserAborted, "\n", -1},
};

TEST_F(ConfirmSettings, ReadsKeysUntilYOrN) {
    for (const KeyCase& testCase : keyCases) {
        SCOPED_TRACE(testCase.name);
        output.clear();
        EXPECT_EQ(confirmWithKeys(testCase.keys), testCase.result);
        const std::size_t promptEnd = output.find(prompt);
        ASSERT_NE(promptEnd, std::string::npos);
        EXPECT_EQ(output.substr(promptEnd + std::string_view(prompt).size()), testCase.afterPrompt);
        EXPECT_EQ(consoleReadKey(), testCase.nextKey);
    }
}

}  // namespace
}  // namespace vup
