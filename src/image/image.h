// The two firmware images the program carries: record streams in the
// binary form of Intel HEX, sent to the modem byte for byte as stored. The
// modem-code stream is reached through a table of six chunks, read as one
// continuous stream.
#pragma once

#include <cstdint>

#include "loader_shape.h"
#include "modem_code_shape.h"

namespace vup {

// A chunk starts on a 16-byte boundary; the zero filler after its count
// bytes, up to the next boundary, belongs to no stream and is never read.
struct ImageChunk {
    const std::uint8_t* location;  // first byte of the chunk
    std::uint16_t count;           // stream bytes in the chunk
};

inline constexpr int imageChunkCount = embedded::modemCode::chunkCount;

struct ImageChunkTable {
    const std::uint8_t* locations[imageChunkCount];
    std::uint16_t counts[imageChunkCount];
};

// An image as its users walk it: entries in order, each from its first byte.
struct Image {
    const ImageChunk* chunks;
    int chunkCount;
};

extern const ImageChunkTable imageChunkTable;
extern const Image loaderImage;     // one chunk
extern const Image modemCodeImage;  // the chunks of imageChunkTable

// The SHA-256 of the image's stream (64 hex digits), as the build computed it.
const char* imageSha256(const Image& image);

inline constexpr std::uint32_t loaderImageLength = embedded::loader::streamLength;
inline constexpr std::uint32_t modemCodeImageLength = embedded::modemCode::streamLength;

}  // namespace vup
