// The C++ that carries a stream inside the program. The shape (chunk
// count, stream length, the chunks' counts and, for a checked stream, its
// CRC) is a header any part of the program may include; the data is one
// array per chunk, each aligned to 16 bytes and padded with zeros to the
// next 16-byte boundary, and the table of the chunks as the program walks
// them, included by exactly one source file of the image library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vup::images {

struct EmbedRequest {
    std::string name;        // namespace within vup::embedded
    std::string sourcePath;  // the record file, named in the header comment
    std::span<const std::uint8_t> stream;
    std::vector<std::uint16_t> chunkCounts;  // add up to stream.size()
    std::optional<std::uint16_t> crc;
};

std::string embeddedShape(const EmbedRequest& request);
// `shapeHeader`: the file name the data includes for its shape; empty
// writes the shape into the data itself.
std::string embeddedSource(const EmbedRequest& request, const std::string& shapeHeader);

}  // namespace vup::images
