// The pieces a record line is read from: its words and the numbers in
// them. The library's own; the record parsers share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vup::trace {

// The words of a line, split at runs of spaces.
std::vector<std::string_view> words(std::string_view text);
// Exactly two hex digits.
bool parseHexByte(std::string_view word, std::uint8_t& byte);
// Decimal digits only, at most `limit`.
bool parseUnsigned(std::string_view word, std::uint64_t limit, std::uint64_t& value);
// SECONDS.MICROS, six decimals.
bool parseTime(std::string_view word, std::int64_t& timeUs);
// The rest of the line after the first `skip` words, as written.
std::string restAfter(std::string_view line, std::size_t skip);

}  // namespace vup::trace
