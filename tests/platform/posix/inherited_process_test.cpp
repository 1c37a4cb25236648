// What the program inherits from whoever starts it: closed standard
// descriptors, a file-size limit, and signals from outside that would end
// it half way through a download.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

}  // namespace
}  // namespace vup
