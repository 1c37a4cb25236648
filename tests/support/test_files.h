// Files, temporary folders and shell words for the tests that work with
// real files, child processes and terminal panes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vup::test {

// The whole file, bytes unchanged; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);
void writeWholeFile(const std::filesystem::path& path, std::string_view content);

// `text` as one word for sh, whatever it holds.
std::string shellQuoted(std::string_view text);

// What `command` writes on standard output, run by sh.
std::string commandOutput(const std::string& command);

bool tmuxAvailable();

// A fresh folder under /tmp, removed with everything in it at the end of
// the object's life.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string_view stem = "vup-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    bool made() const { return !folder.empty(); }
    const std::filesystem::path& path() const { return folder; }
    std::string file(std::string_view name) const { return (folder / name).string(); }

private:
    std::filesystem::path folder;
};

}  // namespace vup::test
