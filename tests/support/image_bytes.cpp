/*
 * Joins the chunks of an embedded image in table order, appending `count` bytes from each
 * `location` to one vector.
 */
#include "support/image_bytes.h"

namespace vup::test {

std::vector<std::uint8_t> imageBytes(const Image& image) {
    std::vector<std::uint8_t> bytes;
    for (int entry = 0; entry < image.chunkCount; ++entry) {
        const ImageChunk& chunk = image.chunks[entry];
        bytes.insert(bytes.end(), chunk.location, chunk.location + chunk.count);
    }
    return bytes;
}

}  // namespace vup::test
