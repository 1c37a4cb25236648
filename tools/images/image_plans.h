// The shape of the two images the generator writes: their runs in stream
// order and their start addresses. The modem code's first and last runs
// and the loader's vectors mirror where the real firmware lives.
#pragma once

#include <cstdint>
#include <vector>

namespace vup::images {

struct RunPlan {
    std::uint16_t segment;
    std::uint32_t dataRecords;
    std::uint32_t dataBytes;  // all records of 16 bytes but the last
};

struct ImagePlan {
    const char* fileStem;  // <stem>.hex in the images directory
    std::uint32_t seed;    // of the xorshift32 that fills the data bytes
    std::vector<RunPlan> runs;
    std::uint16_t startSegment;
    std::uint16_t startOffset;
    bool withCrc;  // also write <stem>.crc, the CRC-16 the program checks at start
};

ImagePlan loaderPlan();
ImagePlan modemCodePlan();

}  // namespace vup::images
