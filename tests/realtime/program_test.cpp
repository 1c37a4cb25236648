// The built program as a user or a script meets it: whole outputs and exit
// codes, arguments nobody expects, and the interrupt key while it waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support/child_process.h"

namespace vup {
namespace {

using test::ChildProcess;
using test::ChildResult;
using test::runChild;
using test::titleLines;
using test::usageText;

const std::string& handshakeFailed = test::handshakeFailedMessage;

// A device path that cannot exist, so that no run touches a real port.
const std::string missingDevice = "/D=/nonexistent/vup-test-device";

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + (argument.size() > 40 ? argument.substr(0, 40) + "..." : argument) + "]";
    }
    return text;
}

struct WholeRun {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    bool saysWhy;  // a line on standard error says why (the port cannot be had, the argument that is wrong)
};

void expectRun(const WholeRun& expected) {
    SCOPED_TRACE(describe(expected.arguments));
    const ChildResult result = runChild(VUP_PROGRAM, expected.arguments);
    ASSERT_FALSE(result.hung);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, expected.exitCode);
    EXPECT_EQ(result.out, expected.out);
    if (expected.saysWhy) {
        EXPECT_NE(result.err, "");
        EXPECT_EQ(result.err.back(), '\n');
    } else {
        EXPECT_EQ(result.err, "");
    }
}

TEST(Program, WholeOutputsAndExitCodes) {
    const WholeRun runs[] = {
        {{"/?"}, 3, usageText + " OK\n", false},
        {{"/x", "/Q"}, 4, test::unknownParameterMessage, true},
        {{"/Q", missingDevice}, 15, handshakeFailed, true},
        {{"/P", missingDevice}, 15, titleLines + handshakeFailed, true},
    };
    for (const WholeRun& run : runs) expectRun(run);
}

TEST(Program, ArgumentsNobodyExpectsGiveTheirDefinedCode) {
    const std::map<int, std::string>& messages = test::resultMessages;
    struct Odd {
        std::string argument;
        int exitCode;
    };
    const std::string longRun(100000, 'f');
    const Odd odds[] = {
        {"", 4},
        {"/", 4},
        {"/=", 4},
        {"=", 4},
        {"a", 4},
        {"q", 4},
        {"/x", 4},
        {"/a", 6},
        {"/b", 8},
        {"/c", 10},
        {"/i", 12},
        {"/v", 3},
        {"/d", 4},
        {"/a=", 5},
        {"/b=", 7},
        {"/c=", 9},
        {"/i=", 11},
        {"/d=", 4},
        {"/p", 15},
        {"/a=" + longRun, 15},
        {"/" + longRun, 4},
        {"/b=11" + longRun, 15},
        {"/c=" + longRun, 9},
        {"/V" + longRun, 3},
        {"/d=/nonexistent/" + longRun, 15},
        {"/\xC3\xA4", 4},
        {"\xFF", 4},
        {"/\xFF", 4},
        {"/a=\xC3\xA4", 5},
        {"/b=\xE2\x82\xAC", 7},
        {"/c=\xFF", 9},
        {"/\x01\x02\x03", 4},
        {"/a=\x7F", 5},
        {"/i=\x1B[2J", 11},
        {"/v\x01", 3},
    };
    for (const Odd& odd : odds) {
        // The first two take the run away from any real port and keep it quiet.
        // Every failure says why on standard error; /v is no failure.
        expectRun({{missingDevice, "/Q", odd.argument},
                   odd.exitCode,
                   messages.at(odd.exitCode),
                   odd.exitCode != 3});
    }
}

TEST(Program, InterruptKeyAtTheConfirmationPromptDoesNotEndTheRun) {
    ChildProcess child(VUP_PROGRAM, {missingDevice}, ChildProcess::Input::pipe);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.readUntil("DOWNLOAD USING THESE SETTINGS? (Y/N) : ")) << child.out();
    for (int press = 0; press < 2; ++press) {
        child.sendSignal(SIGINT);
        ASSERT_TRUE(child.waitUntilDelivered(SIGINT));
    }
    child.writeInput("n");
    const ChildResult result = child.finish();
    ASSERT_FALSE(result.hung);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1);
    const std::string ending = "N\nDownload Aborted by User\n" + usageText;
    ASSERT_GE(result.out.size(), ending.size());
    EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
}

TEST(Program, InterruptKeyDuringTheDownloadDoesNotEndTheRun) {
    // The simulated modem answers the loader command with a second status
    // byte of 0: a failure the shell must not read as success.
    ChildProcess modem(VUP_MODEM_SIM, {"--second-status", "00", "--time-limit", "60"}, ChildProcess::Input::devNull);
    ASSERT_TRUE(modem.started());
    ASSERT_TRUE(modem.readUntil("\n")) << modem.out();
    const std::string devicePath = modem.out().substr(0, modem.out().find('\n'));

    ChildProcess child(VUP_PROGRAM, {"/Q", "/D=" + devicePath}, ChildProcess::Input::pipe);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.readUntil("  Looking for modem...\n")) << child.out();
    child.sendSignal(SIGINT);
    ASSERT_TRUE(child.waitUntilDelivered(SIGINT));
    const ChildResult result = child.finish();
    ASSERT_FALSE(result.hung);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 31);
    EXPECT_EQ(result.out, "  Looking for modem...\n  ERROR(31) Unknown message encountered\n\n");
}

// The simulated modem on its own, until the test ends it.
struct StandaloneModem {
    explicit StandaloneModem(std::vector<std::string> options)
        : process(VUP_MODEM_SIM, withLimit(std::move(options)), ChildProcess::Input::devNull,
                  std::chrono::seconds{240}) {}
    static std::vector<std::string> withLimit(std::vector<std::string> options) {
        options.insert(options.end(), {"--command-rate", "115200", "--time-limit", "200"});
        return options;
    }
    // The pseudo-terminal's path, once the simulator has printed it.
    std::string devicePath() {
        if (!process.started() || !process.readUntil("\n")) return "";
        return process.out().substr(0, process.out().find('\n'));
    }
    ChildProcess process;
};

TEST(Program, SignalsToEndTheProgramWaitForTheEndOfTheDownload) {
    // The modem rejects the loader (verdict 19h): the download ends soon,
    // and with a code of its own that must come through.
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGQUIT}) {
        const std::string name = signalNumber == SIGTERM ? "SIGTERM" : signalNumber == SIGHUP ? "SIGHUP" : "SIGQUIT";
        SCOPED_TRACE(name);
        StandaloneModem modem({"--verdict", "19"});
        const std::string devicePath = modem.devicePath();
        ASSERT_NE(devicePath, "");

        ChildProcess child(VUP_PROGRAM, {"/Q", "/B=115200", "/D=" + devicePath}, ChildProcess::Input::pipe);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.readUntil("  Looking for modem...\n")) << child.out();
        child.sendSignal(signalNumber);
        ASSERT_TRUE(child.waitUntilDelivered(signalNumber));
        child.sendSignal(signalNumber);  // a second one changes nothing either
        const ChildResult result = child.finish();
        ASSERT_FALSE(result.hung);
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.err;
        EXPECT_EQ(result.exitCode, 25);
        EXPECT_EQ(result.out, "  Looking for modem...\n  ERROR(25) Modem reports bad CRC\n");
        EXPECT_NE(result.err.find("vup: " + name + " came during the download; the download was finished first"),
                  std::string::npos)
            << result.err;
    }
}

TEST(Program, SignalToEndTheProgramDuringTheModemCodeWaitsForTheWholeDownload) {
    // A whole download, verbose into a pipe so that the progress comes in
    // lines; SIGTERM half way through the modem code. The modem must still
    // get every byte of its code, and the run must end with its own code.
    StandaloneModem modem({"--expect-flash", std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex"});
    const std::string devicePath = modem.devicePath();
    ASSERT_NE(devicePath, "");

    ChildProcess child(VUP_PROGRAM, {"/P", "/B=115200", "/D=" + devicePath}, ChildProcess::Input::pipe,
                       std::chrono::seconds{150});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.readUntil("  Modem code sent: 50%")) << child.out();
    child.sendSignal(SIGTERM);
    ASSERT_TRUE(child.waitUntilDelivered(SIGTERM));
    const ChildResult result = child.finish();
    ASSERT_FALSE(result.hung);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0);
    const std::string ending =
        "  Modem code sent: 100%\n  Modem Calculating CRC...\n\n  Modem reports successful download!\n";
    ASSERT_GE(result.out.size(), ending.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
    EXPECT_NE(result.err.find("SIGTERM"), std::string::npos) << result.err;
    modem.process.sendSignal(SIGTERM);
    const ChildResult modemResult = modem.process.finish();
    EXPECT_TRUE(modemResult.exited);
    EXPECT_EQ(modemResult.exitCode, 0) << "no whole good download: " << modemResult.err;
}

TEST(Program, SignalToEndTheProgramOutsideTheDownloadEndsItAsEver) {
    ChildProcess child(VUP_PROGRAM, {missingDevice}, ChildProcess::Input::pipe);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.readUntil("DOWNLOAD USING THESE SETTINGS? (Y/N) : ")) << child.out();
    child.sendSignal(SIGTERM);
    const ChildResult result = child.finish();
    ASSERT_FALSE(result.hung);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGTERM);
}

TEST(Program, TerminalHungUpDuringTheDownloadDoesNotDisturbIt) {
    // The program runs on a terminal of its own, verbose (the progress bar
    // goes to it), and the terminal goes away while the loader streams:
    // SIGHUP comes, every later write fails with EIO, and the download
    // must still go to its end and give the modem all of its code.
    StandaloneModem modem({"--expect-flash", std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex"});
    const std::string devicePath = modem.devicePath();
    ASSERT_NE(devicePath, "");

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string device = "/D=" + devicePath;
        ::execl(VUP_PROGRAM, VUP_PROGRAM, "/P", "/B=115200", device.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buffer[512];
    while (seen.find("Transmitting Loader") == std::string::npos) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_NE(seen.find("Transmitting Loader"), std::string::npos) << seen;
    ::close(terminal);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    modem.process.sendSignal(SIGTERM);
    const ChildResult modemResult = modem.process.finish();
    EXPECT_TRUE(modemResult.exited);
    EXPECT_EQ(modemResult.exitCode, 0) << "no whole good download: " << modemResult.err;
}

TEST(Program, OutputThatNobodyReadsDoesNotEndTheRun) {
    // Standard output is a pipe whose reader has gone (a pager that quit):
    // every write fails, and the run must still end with its own code
    // rather than be killed half way through a download.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::execl(VUP_PROGRAM, VUP_PROGRAM, missingDevice.c_str(), "/P", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 15);
}

}  // namespace
}  // namespace vup
