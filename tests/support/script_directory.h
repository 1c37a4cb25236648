// A fresh folder as the current directory for one test, and vel.cfg in
// it: the script runner reads its file from where the program starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/test_files.h"

namespace vup::test {

class ScratchDirectory {
public:
    ScratchDirectory() : previous(std::filesystem::current_path()) {
        EXPECT_TRUE(folder.made());
        std::filesystem::current_path(folder.made() ? folder.path() : std::filesystem::path("/tmp"));
    }
    // Back to where the test began before the folder goes.
    ~ScratchDirectory() { std::filesystem::current_path(previous); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

private:
    std::filesystem::path previous;
    TemporaryDirectory folder{"vup-script"};
};

inline void writeScript(std::string_view contents, const char* name = "vel.cfg") {
    std::ofstream file(name, std::ios::binary);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}  // namespace vup::test
