// The script file on Windows: only a regular file is opened, and it reads
// back byte for byte (no text-mode translation of CR LF or Ctrl-Z).
#include <cstddef>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "seam/files.h"
#include "seam/platform_status.h"


namespace vup {
namespace {

// Each test works in a temporary directory of its own process, made the current directory, so the
// bare names handed to fileOpenRegular can only find what the test put there. A test writes a file
// through a binary stream, opens it by name, drains it with readAll and closes the handle. Where
// nothing may be opened, it checks the handle of -1 and the status that gives the reason.
class ScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        path = std::filesystem::temp_directory_path() / ("vup-files-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    void TearDown() override {
        // Leaving comes before deleting: Windows does not remove a directory that is a process's
        // current one.
        std::filesystem::current_path(previous);
        // With an error code passed in, remove_all does not throw, so a failed clean-up does not
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path previous;
    std::filesystem::path path;
};

// `chunk` may be at most 64, the size of the buffer. A negative result is reported as a failure,
// and the text read so far is still returned.
std::string readAll(int handle, std::size_t chunk) {
    std::string text;
    char buffer[64];
    for (;;) {
        const long got = fileRead(handle, buffer, chunk);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "a read error in place of the end";
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST_F(ScratchDirectory, ARegularFileReadsBackByteForByte) {
    // The literal is split because a hex escape takes every hex digit after it: joined up, the
    // "af" of "after" would become part of \x1A.
    const std::string content =
        "AT\r\nATZ\r\n\x1A"
        "after the mark\n";
    // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
    // before it is opened.
    std::ofstream("vel.cfg", std::ios::binary) << content;
    // The content is 25 bytes: single bytes split each CR LF, sevens leave a remainder of four,
    // and 64 has room for all of it at once.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        const int handle = fileOpenRegular("vel.cfg").handle;
        ASSERT_GE(handle, 0);
        EXPECT_EQ(readAll(handle, chunk), content) << "chunk " << chunk;
        fileClose(handle);
    }
}

TEST_F(ScratchDirectory, AnythingButARegularFileIsNotOpened) {
    std::filesystem::create_directory("folder.cfg");
    EXPECT_EQ(fileOpenRegular("missing.cfg").handle, -1);
    EXPECT_EQ(fileOpenRegular("folder.cfg").handle, -1);
    EXPECT_EQ(fileOpenRegular("NUL").handle, -1);  // a device by its reserved name
    EXPECT_EQ(fileOpenRegular("").handle, -1);
    // Why, where something is there by that name; nothing said where nothing is.
    const OpenedHandle missing = fileOpenRegular("missing.cfg");
    EXPECT_EQ(missing.status.problem, PlatformProblem::noSuchDevice);
    EXPECT_EQ(missing.status.detail, "");
    const OpenedHandle folder = fileOpenRegular("folder.cfg");
    EXPECT_EQ(folder.status.problem, PlatformProblem::notRegularFile);
    EXPECT_EQ(folder.status.detail, "it is a directory");
}

TEST_F(ScratchDirectory, AFileAnotherProgramIsWritingCanStillBeRead) {
    std::ofstream("vel.cfg", std::ios::binary) << "ATI\r\n";
    // The writer holds write access, so a second open succeeds only if it also shares writing; one
    // that shared reading alone would get a sharing violation.
    HANDLE writer = ::CreateFileW(L"vel.cfg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const int handle = fileOpenRegular("vel.cfg").handle;
    ASSERT_GE(handle, 0);
    EXPECT_EQ(readAll(handle, 64), "ATI\r\n");
    fileClose(handle);
    ::CloseHandle(writer);
}

}  // namespace
}  // namespace vup
