/*
 * Reports a broken rule and ends the process, and moves its callers into one scratch directory per
 * process, which the first entry creates and later entries share.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vup::fuzz {

void fail(const char* format, ...) {
    std::fputs("fuzz: broken rule: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    // abort runs no atexit handlers, so the scratch directory stays behind after a broken rule.
    std::abort();
}

namespace {

std::string scratchPath;

void removeScratchDirectory() {
    // Only what the targets write there: the script file.
    ::unlink((scratchPath + "/vel.cfg").c_str());
    ::rmdir(scratchPath.c_str());
}

const std::string& scratchDirectory() {
    if (scratchPath.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vup-fuzz-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so pattern is the real path only
        // once this succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a working directory from %s", pattern.c_str());
        scratchPath = pattern;
        std::atexit(removeScratchDirectory);
    }
    return scratchPath;
}

}  // namespace

// Keeping the starting directory as an open descriptor lets the destructor return without knowing
// its path.
InScratchDirectory::InScratchDirectory() : startDirectory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (startDirectory < 0 || ::chdir(scratchDirectory().c_str()) != 0) fail("cannot enter the working directory");
}

InScratchDirectory::~InScratchDirectory() {
    if (::fchdir(startDirectory) != 0) fail("cannot return to the starting directory");
    ::close(startDirectory);
}

}  // namespace vup::fuzz
