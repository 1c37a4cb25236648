/*
 * Replays an image's records into a map keyed by flash address, so that a byte written twice keeps
 * its last value and the list comes out sorted.
 */
#include "support/image_flash.h"

#include <cstdint>
#include <map>

#include "support/image_bytes.h"

namespace vup::test {

std::vector<vup::sim::FlashByte> imageFlashContent(const Image& image) {
    const std::vector<std::uint8_t> stream = imageBytes(image);
    std::map<std::uint32_t, std::uint8_t> cells;
    std::uint32_t segment = 0;
    // A record takes 5 + count bytes: count, two offset bytes, type, the data and one trailing
    // byte.
    for (std::size_t at = 0; at + 5 <= stream.size(); at += 5 + stream[at]) {
        const std::uint8_t count = stream[at];
        const std::uint32_t offset = stream[at + 1] << 8 | stream[at + 2];
        const std::uint8_t type = stream[at + 3];
        if (type == 0x02) segment = stream[at + 4] << 8 | stream[at + 5];
        if (type != 0x00) continue;
        // With segment 1000h and offset 0020h, the first data byte lands at 10020h.
        for (std::uint8_t i = 0; i < count; ++i) cells[segment * 16 + offset + i] = stream[at + 4 + i];
    }
    std::vector<vup::sim::FlashByte> data;
    for (const auto& [address, value] : cells) data.push_back({address, value});
    return data;
}

}  // namespace vup::test
