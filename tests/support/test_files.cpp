/*
 * Wraps files, shell commands and temporary folders for tests, reporting failure through empty
 * results rather than error codes.
 */
#include "support/test_files.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vup::test {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWholeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string shellQuoted(std::string_view text) {
    std::string result = "'";
    for (const char character : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and reopens it: it's becomes 'it'\''s'.
        if (character == '\'') {
            result += "'\\''";
        } else {
            result.push_back(character);
        }
    }
    return result + "'";
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    // Appending by count keeps zero bytes; a count of 0 ends the loop on end of file and on error
    // alike.
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

bool tmuxAvailable() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TemporaryDirectory::TemporaryDirectory(std::string_view stem) {
    // mkdtemp overwrites the X's in place, so it needs this writable copy; on failure `folder`
    // stays empty and made() is false.
    std::string pattern = "/tmp/" + std::string(stem) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace vup::test
