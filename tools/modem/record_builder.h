// Small download streams made to order, for tests and demonstrations: the
// same record form and layout as the embedded images, any size.
#pragma once

#include <cstdint>
#include <vector>

#include "flash_memory.h"

namespace vup::sim {

struct StreamRun {
    std::uint16_t segment;
    std::uint32_t length;  // data bytes, at most 65,536
};

// One record with its checksum.
std::vector<std::uint8_t> buildRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data);
// Runs of data (bytes drawn from `seed`), the start segment address record
// and the end-of-file record.
std::vector<std::uint8_t> buildStream(const std::vector<StreamRun>& runs, std::uint16_t startSegment,
                                      std::uint32_t seed);
// The flash content a stream's data records describe, lowest address first.
std::vector<FlashByte> streamFlashContent(const std::vector<std::uint8_t>& stream);

}  // namespace vup::sim
