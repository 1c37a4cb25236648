// The committed record files are what the generator writes, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs the build's generator into a new temporary directory and compares three of the files it
// writes there with the committed ones, both read as raw bytes so that a changed line end counts
// too.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImageGenerator, RegeneratesTheCommittedFilesByteForByte) {
    // mkdtemp writes the name it chose over the six X characters, so this has to be a writable
    // array.
    char pattern[] = "/tmp/vup-image-generate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    std::string command = "'";
    command += VUP_BINARY_DIR;
    command += "/tools/images/vup-image-generate' '" + directory.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::filesystem::path committed = std::filesystem::path(VUP_SOURCE_DIR) / "images";
    for (const char* name : {"loader.hex", "modem_code.hex", "modem_code.crc"}) {
        const std::string generated = contentOf(directory / name);
        // Two empty files would compare equal, so an empty result fails by itself.
        EXPECT_FALSE(generated.empty()) << name;
        EXPECT_TRUE(generated == contentOf(committed / name)) << name << " differs from images/" << name;
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
