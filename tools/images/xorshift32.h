// The generator's source of data bytes: Marsaglia's xorshift32 with the
// shifts 13, 17, 5, one state per image. A data byte is the top byte of the
// next state (the low bits of xorshift are the weakest). Fixed seeds make
// the image files come out byte for byte the same on every run.
#pragma once

#include <cstdint>

namespace vup::images {

struct Xorshift32 {
    std::uint32_t state;  // never 0
};

inline std::uint8_t nextByte(Xorshift32& generator) {
    std::uint32_t x = generator.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    generator.state = x;
    return static_cast<std::uint8_t>(x >> 24);
}

}  // namespace vup::images
