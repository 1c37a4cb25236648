// Hexadecimal as the program reads and writes it, in one place: a digit's
// value, and a number in upper-case digits.
#pragma once

#include <cstdint>
#include <string>

namespace vup {

// 0 to 15, or -1 for anything but a hex digit (either case).
int hexDigitValue(char character);
// `value` in upper-case hex, zero-filled to at least `width` digits:
// hexText(0x2F8, 1) is "2F8", hexText(0x0F, 2) "0F".
std::string hexText(std::uint32_t value, int width);

}  // namespace vup
