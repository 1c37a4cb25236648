// The expected CRC that travels with a stream: a text file whose one line
// is four hex digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vup::images {

// Returns an empty string and sets `crc`, else "path:line: what is wrong".
std::string parseCommittedCrc(const std::string& path, std::string_view text, std::uint16_t& crc);

}  // namespace vup::images
