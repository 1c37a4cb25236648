// What the program inherits from whoever starts it: closed standard
// descriptors, a file-size limit, and signals from outside that would end
// it half way through a download.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/process_start.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace vup {
namespace {

using test::ChildProcess;
using test::ChildResult;
using test::readWholeFile;
using test::shellQuoted;
using test::TemporaryDirectory;

const std::string modemCodeRecords = std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex";

// Runs `script` with sh; "$vup" in it is the built program.
ChildResult runShell(const std::string& script) {
    ChildProcess child("/bin/sh", {"-c", "vup=" + shellQuoted(VUP_PROGRAM) + "; " + script},
                       ChildProcess::Input::devNull);
    if (!child.started()) return {};
    return child.finish();
}

bool sameFile(int fd, const struct stat& other) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == other.st_dev && status.st_ino == other.st_ino;
}

TEST(ProcessStart, FillsEveryClosedStandardDescriptorWithDevNull) {
    struct stat devNull {};
    ASSERT_EQ(::stat("/dev/null", &devNull), 0);
    const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const int fd : closed) ::close(fd);
            int failures = prepareProcessStart() ? 0 : 1;
            for (const int fd : closed) {
                if (!sameFile(fd, devNull)) failures |= 2;
            }
            // The next file opened gets a number of its own.
            const int next = ::open("/dev/null", O_RDONLY);
            if (next <= STDERR_FILENO) failures |= 4;
            struct sigaction xfsz {};
            ::sigaction(SIGXFSZ, nullptr, &xfsz);
            if (xfsz.sa_handler != SIG_IGN) failures |= 8;
            ::_exit(failures);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: not /dev/null, 4: reused, 8: SIGXFSZ not ignored";
    }
}

// The trace is the first file the program opens: started with a standard
// descriptor closed, it must not take that number and collect the text.
TEST(ProcessStart, ClosedStandardOutputOrErrorDoesNotBecomeTheTrace) {
    struct Case {
        const char* redirection;
        const char* textThatMustNotLand;
    };
    for (const Case& c : {Case{">&-", "ERROR(15)"}, Case{"2>&-", "vup: cannot use"}}) {
        SCOPED_TRACE(c.redirection);
        TemporaryDirectory folder;
        ASSERT_TRUE(folder.made());
        const std::string trace = folder.file("run.trace");
        const ChildResult result = runShell("VUP_TRACE=" + shellQuoted(trace) +
                                            " exec \"$vup\" /Q /D=/nonexistent/vup-test-device " + c.redirection);
        ASSERT_TRUE(result.exited) << result.signal;
        EXPECT_EQ(result.exitCode, 15);
        const std::string written = readWholeFile(trace);
        EXPECT_NE(written.find(" end exit 15"), std::string::npos) << written;
        EXPECT_EQ(written.find(c.textThatMustNotLand), std::string::npos) << written;
    }
}

TEST(ProcessStart, TraceBeyondTheFileSizeLimitIsAWarningNotTheEnd) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's runtime writes a file of its own before main, past any such limit";
#endif
    TemporaryDirectory folder;
    ASSERT_TRUE(folder.made());
    const ChildResult result = runShell("ulimit -f 0; VUP_TRACE=" + shellQuoted(folder.file("run.trace")) +
                                        " exec \"$vup\" /Q /D=/nonexistent/vup-test-device");
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 15);
    EXPECT_EQ(result.out, "  ERROR(15) Handshake failed\n");
    EXPECT_NE(result.err.find("vup: warning: VUP_TRACE: the trace is incomplete: File too large"), std::string::npos)
        << result.err;
}

// The bytes the simulated modem's trace shows coming from the PC.
std::string bytesFromPc(const std::string& trace) {
    std::istringstream lines(trace);
    std::string line;
    std::string bytes;
    while (std::getline(lines, line)) {
        const std::size_t kind = line.find(" pc>modem ");
        if (kind == std::string::npos) continue;
        bytes.push_back(static_cast<char>(std::stoi(line.substr(kind + 10, 2), nullptr, 16)));
    }
    return bytes;
}

// The reproduction: standard output closed, as some service managers and
// cron wrappers start a program. A whole download, exact to the byte, and
// not one byte of the program's own text on the line.
TEST(ProcessStartRealTime, ClosedStandardOutputKeepsTheTextOffTheLine) {
    TemporaryDirectory folder;
    ASSERT_TRUE(folder.made());
    const std::string trace = folder.file("modem.trace");
    ChildProcess sim(VUP_MODEM_SIM,
                     {"--command-rate", "115200", "--time-limit", "200", "--trace", trace, "--expect-flash",
                      modemCodeRecords, "--run", shellQuoted(VUP_PROGRAM) + " /D={} /B=115200 /P </dev/null >&-"},
                     ChildProcess::Input::devNull, std::chrono::seconds{240});
    ASSERT_TRUE(sim.started());
    const ChildResult result = sim.finish();
    ASSERT_TRUE(result.exited) << result.signal;
    EXPECT_EQ(result.exitCode, 0) << "no whole good download with the exact flash: " << result.err;
    const std::string fromPc = bytesFromPc(readWholeFile(trace));
    EXPECT_GT(fromPc.size(), 300000u);
    for (const char* text : {"Looking for modem", "Transmitting", "Calculating", "Velmora"}) {
        EXPECT_EQ(fromPc.find(text), std::string::npos) << text;
    }
}

// Signals from outside that are not the usual ones to end a program, sent
// while the modem code streams, with standard input closed: the download
// goes on to its end, the modem gets all of its code, and the run names
// the signals it held.
TEST(ProcessStartRealTime, SignalsDuringTheModemCodeWaitForItsEnd) {
    ChildProcess modem(VUP_MODEM_SIM,
                       {"--command-rate", "115200", "--time-limit", "200", "--expect-flash", modemCodeRecords},
                       ChildProcess::Input::devNull, std::chrono::seconds{240});
    ASSERT_TRUE(modem.started());
    ASSERT_TRUE(modem.readUntil("\n"));
    const std::string devicePath = modem.out().substr(0, modem.out().find('\n'));

    ChildProcess child("/bin/sh", {"-c", "exec \"$0\" /P /B=115200 /D=\"$1\" <&-", VUP_PROGRAM, devicePath},
                       ChildProcess::Input::devNull, std::chrono::seconds{200});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.readUntil("  Transmitting Modem Code...\n")) << child.out();
    const int realTime = SIGRTMIN + 3;
    for (const int signalNumber : {SIGUSR1, SIGALRM, SIGXCPU, realTime, SIGUSR1}) {
        child.sendSignal(signalNumber);
        ASSERT_TRUE(child.waitUntilDelivered(signalNumber));
    }
    const ChildResult result = child.finish();
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.err.find("vup: SIGUSR1, SIGALRM, SIGXCPU and SIGRTMIN+3 came during the download; the download "
                              "was finished first"),
              std::string::npos)
        << result.err;
    modem.sendSignal(SIGTERM);
    const ChildResult modemResult = modem.finish();
    EXPECT_TRUE(modemResult.exited);
    EXPECT_EQ(modemResult.exitCode, 0) << "no whole good download with the exact flash: " << modemResult.err;
}

}  // namespace
}  // namespace vup
