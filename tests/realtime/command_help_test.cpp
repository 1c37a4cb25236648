// --help, -h and --version of the built program, and the arguments that
// merely look like them, which must keep their old meaning.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support/child_process.h"

namespace vup {
namespace {

using test::ChildResult;
using test::runChild;

// The version as the project declares it, read from the build's one source of it.
std::string declaredVersion() {
    std::ifstream file(std::string(VUP_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string head = "project(vup VERSION ";
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(head)) continue;
        const std::string rest = line.substr(head.size());
        return rest.substr(0, rest.find_first_not_of("0123456789."));
    }
    return "";
}

const std::string missingDevice = "/D=/nonexistent/vup-test-device";

TEST(CommandHelp, HelpAndVersionAnswerWithExitZeroWhereverTheyStand) {
    const std::string version = declaredVersion();
    ASSERT_FALSE(version.empty());
    struct Case {
        std::vector<std::string> arguments;
        bool help;  // else the version
    };
    const Case cases[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--version"}, false},
        // No port is opened and nothing is downloaded, whatever comes with it.
        {{"/Q", missingDevice, "--help"}, true},
        {{"/x", "-h"}, true},
        {{"--version", "--help"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ChildResult result = runChild(VUP_PROGRAM, c.arguments);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        if (!c.help) {
            EXPECT_EQ(result.out, "vup " + version + "\n");
            continue;
        }
        EXPECT_TRUE(result.out.starts_with("Usage: vup ")) << result.out;
        for (const char* option : {"/D=path", "/C=n", "/A=hex", "/I=n", "/B=rate", "/P ", "/Q ", "/? ", "--version"}) {
            EXPECT_NE(result.out.find("\n  " + std::string(option)), std::string::npos) << option << "\n" << result.out;
        }
        EXPECT_NE(result.out.find("man vup"), std::string::npos);
        EXPECT_NE(result.out.find("dialout"), std::string::npos);
        EXPECT_NE(result.out.find("\nVUP_TRACE=file "), std::string::npos);
    }
}

TEST(CommandHelp, LookAlikesKeepTheirOldMeaning) {
    for (const char* argument : {"--hel", "--HELP", "-H", "-help", "--help=all", "help", "--versions", "-v", "--"}) {
        SCOPED_TRACE(argument);
        const ChildResult result = runChild(VUP_PROGRAM, {missingDevice, "/Q", argument});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_EQ(result.out, test::unknownParameterMessage);
    }
}

}  // namespace
}  // namespace vup
