// Failures whose code alone does not say why get one line on standard
// error, and standard output stays exactly as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/failure_words.h"
#include "expected_texts.h"
#include "modem_model.h"
#include "protocol/handshake.h"
#include "protocol/phases.h"
#include "support/child_process.h"
#include "support/file_redirect.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/virtual_fixture.h"

namespace vup {
namespace {

// Checks the explanations at three levels: handshakeFailureWords called directly on hand-built
// HandshakeHeard records, whole runs in process against a simulated modem with one fault set, and
// the built program started as a child. Each test walks a table of cases, and the words are
// checked by fragments found with contains, so text outside a fragment may change without breaking
// a case. The two tests that run the program also check the result code and standard output, and
// want the error text to be one line closed by its newline.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Cases copy this record and set only how far the modem got. The result has to be HandshakeFailed,
// because handshakeFailureWords is expected to return an empty string for the other results tried
// at the end of the test.
HandshakeHeard failedHandshake() {
    HandshakeHeard heard;
    heard.command = loaderCommand;
    heard.result = HandshakeFailed;
    return heard;
}

TEST(FailureWords, HandshakeFailureSaysWhatCameBack) {
    DownloadSettings byPath;
    byPath.devicePath = "/dev/ttyUSB0";
    // Rates are held in hundreds of bit/s, so 1152 is the 115200 that the cases by path look for
    // in the words.
    byPath.rateHundreds = 1152;
    const DownloadSettings comPort;  // COM2 at 57600

    struct Case {
        const char* name;
        HandshakeHeard heard;
        // A reference, so byPath and comPort must outlive the table; both are locals declared
        // before it.
        const DownloadSettings& settings;
        std::vector<std::string> says;
    };
    // The records build on one another in the order of the handshake: each copy keeps the steps
    // that went well and fails at a later one. A field added to an early record therefore reaches
    // the cases copied from it.
    HandshakeHeard nothing = failedHandshake();
    HandshakeHeard noise = failedHandshake();
    // Bytes arrived but acknowledged is left alone, which is what separates this case from plain
    // silence.
    noise.bytesBeforeAck = 7;
    HandshakeHeard noEcho = failedHandshake();
    noEcho.acknowledged = true;
    HandshakeHeard wrongEcho = noEcho;
    wrongEcho.echoCame = true;
    wrongEcho.echo = 0x66;
    HandshakeHeard shortIdentification = wrongEcho;
    // 0x55 equals the probe that the wrong echo case quotes as 55h, so the echo is no longer at
    // fault and the words must move on to the identification.
    shortIdentification.echo = 0x55;
    shortIdentification.identificationBytes = 2;
    HandshakeHeard notZero = shortIdentification;
    // With all four bytes in, the count is no longer the complaint and the byte that should be 00h
    // is.
    notZero.identificationBytes = 4;
    notZero.zeroPositionByte = 0x01;
    HandshakeHeard afterLoader = nothing;
    // The same silence as in the first case; only the command differs, and it alone must make the
    // words say "after the loader".
    afterLoader.command = modemCodeCommand;
    const Case cases[] = {
        {"nothing at all, by path",
         nothing,
         byPath,
         {"vup: the modem on /dev/ttyUSB0 never answered: the wake sequence went out at 115200 bit/s and the probe at "
          "19200 bit/s, and nothing came back",
          "switched on", "cable", "listens at 115200 bit/s (/B=)", "device (/D=)"}},
        {"nothing at all, a COM port",
         nothing,
         comPort,
         {"the modem on COM2 (I/O address 0x2F8) never answered", "57600"}},
        {"the second handshake", afterLoader, byPath, {"the modem on /dev/ttyUSB0, after the loader, never answered"}},
        {"bytes but no acknowledgement",
         noise,
         byPath,
         {"did not acknowledge the wake sequence", "7 bytes came back", "115200 bit/s (/B=)"}},
        {"no echo", noEcho, byPath, {"acknowledged the wake sequence but did not echo the probe", "9600"}},
        {"a wrong echo", wrongEcho, byPath, {"answered the probe 55h with 66h"}},
        {"identification cut short", shortIdentification, byPath, {"sent 2 of the 4 bytes of its identification"}},
        {"identification refused", notZero, byPath, {"holds 01h where 00h belongs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string words = handshakeFailureWords(c.heard, c.settings);
        // The function returns its words without a newline. The tests below want exactly one in
        // standard error, at its end.
        EXPECT_EQ(words.find('\n'), std::string::npos) << words;
        for (const std::string& part : c.says) EXPECT_TRUE(contains(words, part)) << words;
    }
    // Not the handshake's own 15: its words belong to another code or none.
    HandshakeHeard accepted = failedHandshake();
    accepted.result = HandshakeComplete;
    HandshakeHeard wrongPlatform = failedHandshake();
    wrongPlatform.result = PlatformNotCompatible;
    // The default record has no failed result set, so it too must give no words.
    for (const HandshakeHeard& heard : {HandshakeHeard{}, accepted, wrongPlatform}) {
        EXPECT_EQ(handshakeFailureWords(heard, byPath), "");
    }
}

// The whole run in virtual time, every failure and not only the
// handshake's: one line on standard error says where in the download it
// failed and what was awaited or said, and standard output is as it
// always was.
TEST(FailureWords, RunSaysWhyInOneLineWhateverTheCode) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain pointer. It changes a config made
        // afresh for each case, so no fault carries over to the next.
        void (*fault)(vup::sim::ModemConfig&);
        std::vector<std::string> arguments;
        ResultCode code;
        std::string said;  // a part of the one line on standard error
    };
    const std::vector<std::string> quiet{"/Q"};
    const Case cases[] = {
        {"a modem that never answers", [](vup::sim::ModemConfig& config) { config.silent = true; }, quiet,
         HandshakeFailed,
         "vup: the modem on COM2 (I/O address 0x2F8) never answered: the wake sequence went out at 57600 bit/s"},
        {"a wrong echo", [](vup::sim::ModemConfig& config) { config.echoByte = 0x66; }, quiet, HandshakeFailed,
         "answered the probe 55h with 66h"},
        // A 15 the modem sent as a status byte is not the handshake's.
        {"status byte 15", [](vup::sim::ModemConfig& config) { config.secondStatus = HandshakeFailed; }, quiet,
         HandshakeFailed,
         "vup: the modem on COM2 (I/O address 0x2F8) sent 0Fh in the first handshake, which is no status byte"},
        {"no verdict", [](vup::sim::ModemConfig& config) { config.verdictSilent = true; }, quiet, ModemNotResponding,
         "vup: the modem on COM2 (I/O address 0x2F8) had every byte of the loader (6187) but sent no verdict within "
         "6 s"},
        {"XOFF for ever",
         [](vup::sim::ModemConfig& config) { config.xoffForever = {true, 2000, vup::sim::StreamChoice::loader}; },
         quiet, ModemNotResponding, "stopped taking the loader after "},
        {"no erasure", [](vup::sim::ModemConfig& config) { config.secondStatus = std::nullopt; }, quiet,
         ModemNotResponding,
         "said it was erasing its flash in the first handshake but did not say the erasure was complete within 60 s"},
        {"another country", [](vup::sim::ModemConfig& config) { config.identification = {0xE3, 0x0C, 0x00, 0x01}; },
         quiet, CountryNotCompatible,
         "identified in the first handshake as made for another country than this firmware"},
        {"a bad CRC in the modem code",
         [](vup::sim::ModemConfig& config) {
             // The expected text stops at "after 3", leaving the remaining digits of the byte
             // count open instead of demanding exactly 3000.
             config.statusAfter = {true, 3000, vup::sim::StreamChoice::modemCode};
             // 0x19 is 25 in decimal, the number of the bad CRC result: the modem's status byte
             // becomes the run's code.
             config.statusAfterByte = 0x19;
         },
         quiet, BadCrc, "reported a bad CRC after 3"},
        {"a bad rate", [](vup::sim::ModemConfig&) {}, {"/B=1234"}, UnsupportedBitRate,
         "vup: '/B=1234': the bit rates are 9600, 19200, 38400, 57600 and 115200, such as /B=115200"},
        {"a bad COM port", [](vup::sim::ModemConfig&) {}, {"/C5"}, SyntaxErrorC,
         "vup: '/C5': give the COM port as /C=n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vup::sim::ModemConfig config;
        c.fault(config);
        // The fault has to be in the config before the far end is built from it, and the fixture
        // is then built on that far end.
        test::ModemFarEnd modem(config);
        test::VirtualFixture fixture(modem);
        const test::FileRedirect standardError(STDERR_FILENO, "");
        EXPECT_EQ(test::runProgram(c.arguments), c.code);
        const std::string said = standardError.content();
        EXPECT_TRUE(fixture.output().ends_with(resultMessageText(c.code))) << fixture.output();
        EXPECT_TRUE(contains(said, c.said)) << said;
        // The first newline must be the last character, which rules out a second line and an
        // unfinished one. On empty text both sides would be npos and agree, so it is the fragment
        // check before this that catches a silent failure.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
}

TEST(FailureWords, BuiltProgramNamesWhatItCannotUse) {
    // The slash and 100 letters make 101 characters. The expected words keep the first 60, the
    // slash and 59 letters, and then three dots.
    const std::string longArgument = "/" + std::string(100, 'f');
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;  // a part of standard error
    };
    // The argument with a raw escape byte must be quoted with that byte spelled out as the four
    // characters \x1B, so that naming a bad argument does not send a control sequence to the
    // terminal.
    const Case cases[] = {
        {{"/Q", "/D=/dev/ptmx"},
         15,
         test::handshakeFailedMessage,
         "vup: cannot use /dev/ptmx: it is the master side of a pseudo-terminal"},
        {{"/Q", "-b", "/B=9600"},
         4,
         test::unknownParameterMessage,
         "vup: '-b' is not an option (options begin with /, such as /B=115200); vup --help lists them\n"},
        {{"/Q", "/x\x1b[2J"}, 4, test::unknownParameterMessage, "vup: '/x\\x1B[2J' is not an option; vup --help"},
        {{"/Q", longArgument}, 4, test::unknownParameterMessage, "vup: '" + longArgument.substr(0, 60) + "...' is"},
        {{"/d"}, 4, test::unknownParameterMessage, "vup: '/d' names no device: give it as /D=path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const test::ChildResult result = test::runChild(VUP_PROGRAM, c.arguments);
        // A child ended by a signal has no exit code worth comparing, so the case stops here and
        // shows the signal.
        ASSERT_TRUE(result.exited) << result.signal;
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Standard output is compared whole, so an explanation that strayed into it would fail
        // here.
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(contains(result.err, c.err)) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

}  // namespace
}  // namespace vup
