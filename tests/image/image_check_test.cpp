// validateImage on the embedded modem code, and what the check does and does
// not see when bytes change (on copies: the embedded data is constant).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/image_check.h"

namespace {

// The modem code's chunks copied one by one, each followed by filler.
struct ImageCopy {
    std::vector<std::vector<std::uint8_t>> storage;
    std::vector<vup::ImageChunk> chunks;

    vup::Image image() const { return {chunks.data(), static_cast<int>(chunks.size())}; }
};

ImageCopy copyOf(const vup::Image& image, std::uint8_t filler) {
    ImageCopy copy;
    for (int entry = 0; entry < image.chunkCount; ++entry) {
        const vup::ImageChunk& chunk = image.chunks[entry];
        std::vector<std::uint8_t> bytes(chunk.location, chunk.location + chunk.count);
        bytes.resize((chunk.count + 15) / 16 * 16 + 16, filler);
        copy.storage.push_back(std::move(bytes));
    }
    for (int entry = 0; entry < image.chunkCount; ++entry) {
        copy.chunks.push_back({copy.storage[entry].data(), image.chunks[entry].count});
    }
    return copy;
}

TEST(ValidateImage, AcceptsTheEmbeddedModemCodeOnEveryCall) {
    EXPECT_TRUE(vup::validateImage());
    EXPECT_EQ(vup::crcRegister, vup::expectedModemCodeCrc);
    EXPECT_TRUE(vup::validateImage()) << "a second check must start again from FFFFh";
}

TEST(ValidateImage, AnySingleChangedByteChangesTheCrc) {
    ImageCopy copy = copyOf(vup::modemCodeImage, 0);
    ASSERT_EQ(vup::imageCrc(copy.image()), vup::expectedModemCodeCrc);

    // Every chunk's first and last bytes (where a reader could slip), and a
    // stride through the rest, each changed by a different pattern.
    struct Position {
        std::size_t chunk;
        std::size_t index;
    };
    std::vector<Position> positions;
    std::size_t streamOffset = 0;
    for (std::size_t chunk = 0; chunk < copy.chunks.size(); ++chunk) {
        const std::size_t count = copy.chunks[chunk].count;
        for (std::size_t index : {std::size_t{0}, std::size_t{1}, count - 2, count - 1})
            positions.push_back({chunk, index});
        for (std::size_t index = (1009 - streamOffset % 1009) % 1009; index < count; index += 1009) {
            positions.push_back({chunk, index});
        }
        streamOffset += count;
    }
    const std::uint8_t patterns[] = {0x01, 0x80, 0xFF, 0x10, 0x5A, 0x08};
    std::size_t unnoticed = 0;
    for (std::size_t which = 0; which < positions.size(); ++which) {
        std::uint8_t& byte = copy.storage[positions[which].chunk][positions[which].index];
        const std::uint8_t original = byte;
        byte ^= patterns[which % std::size(patterns)];
        if (vup::imageCrc(copy.image()) == vup::expectedModemCodeCrc) {
            ++unnoticed;
            ADD_FAILURE() << "chunk " << positions[which].chunk + 1 << ", byte " << positions[which].index;
        }
        byte = original;
    }
    EXPECT_EQ(unnoticed, 0u) << "of " << positions.size() << " changed bytes";
}

TEST(ValidateImage, IgnoresTheFillerAfterEachChunk) {
    const ImageCopy copy = copyOf(vup::modemCodeImage, 0xA5);
    EXPECT_EQ(vup::imageCrc(copy.image()), vup::expectedModemCodeCrc);
}

}  // namespace
