// An embedded image as one joined byte stream, as the modem receives it.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"

namespace vup::test {

std::vector<std::uint8_t> imageBytes(const Image& image);

}  // namespace vup::test
