// A record's arguments travel one per word: space, '%' and control bytes
// as %XX, so a command line survives the trip whole.
#pragma once

#include <string>
#include <string_view>

namespace vup::trace {

std::string encodeWord(std::string_view word);
// False when a '%' is not followed by two hex digits.
bool decodeWord(std::string_view word, std::string& out);

}  // namespace vup::trace
