/*
 * Converts single hexadecimal digits to values, and values to upper-case hexadecimal text.
 */
#include "common/hex_text.h"

namespace vup {

int hexDigitValue(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return -1;
}

std::string hexText(std::uint32_t value, int width) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The body runs before the test, so zero still yields one digit.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // The width is a minimum: 0x1A3 gives 01A3 at width 4 but stays 1A3 at 2.
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

}  // namespace vup
