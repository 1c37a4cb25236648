// A copy of the built program with one byte of an embedded stream changed:
// a damaged modem code must stop the run before anything else happens; the
// loader is not covered by the check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support/child_process.h"

namespace vup {
namespace {

using Bytes = std::vector<char>;

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Writes a copy of the program with one byte of the embedded `streamPath`
// changed wherever the program holds it (debug information may carry a
// second copy of the constant); the path of the copy, or "" when the
// stream is not in the program as stored.
std::string tamperedCopy(const std::string& streamPath, const std::string& name) {
    Bytes program = readFile(VUP_PROGRAM);
    const Bytes stream = readFile(streamPath);
    constexpr std::size_t offset = 1000;
    constexpr std::size_t window = 64;
    if (stream.size() < offset + window) return "";
    const Bytes needle(stream.begin() + offset, stream.begin() + offset + window);
    int changed = 0;
    for (auto found = std::search(program.begin(), program.end(), needle.begin(), needle.end()); found != program.end();
         found = std::search(found + window, program.end(), needle.begin(), needle.end())) {
        found[window / 2] = static_cast<char>(found[window / 2] ^ 0x01);
        ++changed;
    }
    if (changed == 0) return "";
    const std::string path = ::testing::TempDir() + "vup-" + name + "-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary).write(program.data(), static_cast<long>(program.size()));
    ::chmod(path.c_str(), 0700);
    return path;
}

struct TamperedRun {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err = "";
};

void expectRuns(const std::string& program, const std::vector<TamperedRun>& runs) {
    for (const TamperedRun& expected : runs) {
        SCOPED_TRACE(expected.arguments.front());
        const test::ChildResult result = test::runChild(program, expected.arguments);
        ASSERT_TRUE(result.exited) << "hung or ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, expected.exitCode);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
    }
}

TEST(TamperedImage, ChangedModemCodeEndsWithCode30AndNothingElse) {
    const std::string program = tamperedCopy(VUP_BINARY_DIR "/images/modem_code.bin", "modem-code");
    ASSERT_NE(program, "") << "the modem-code stream is not in the program as stored";
    // Standard error says why, and what to do.
    const std::string why =
        "vup: the modem code built into this vup fails its CRC-16 check: the program file is damaged; reinstall vup "
        "(nothing was sent)\n";
    expectRuns(program, {
                            // An option error and a damaged image: only the damage is reported.
                            {{"/x"}, 30, test::corruptedMessage, why},
                            // The port is never tried.
                            {{"/Q", "/D=/nonexistent/vup-test-device"}, 30, test::corruptedMessage, why},
                            // No title lines in a quiet run; /? has printed its text already.
                            {{"/?"}, 30, test::usageText + test::corruptedMessage, why},
                        });
    ::unlink(program.c_str());
}

TEST(TamperedImage, ChangedLoaderIsNotCaughtByTheCheck) {
    const std::string program = tamperedCopy(VUP_BINARY_DIR "/images/loader.bin", "loader");
    ASSERT_NE(program, "") << "the loader stream is not in the program as stored";
    expectRuns(program,
               {{{"/x"}, 4, test::unknownParameterMessage, "vup: '/x' is not an option; vup --help lists them\n"}});
    ::unlink(program.c_str());
}

}  // namespace
}  // namespace vup
