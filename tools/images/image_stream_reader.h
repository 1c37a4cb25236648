// Reads a text Intel HEX file into the binary record stream, checking every
// record and the stream's layout on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vup::images {

struct StreamReading {
    std::vector<std::uint8_t> stream;  // the records joined, without separators
    std::size_t lineCount = 0;
    std::string fault;  // "path:line: what is wrong", empty when the file is sound
};

// `path` only names the file in messages; `text` is its content. Lines end
// in LF or CR LF.
StreamReading readStream(const std::string& path, std::string_view text);

}  // namespace vup::images
