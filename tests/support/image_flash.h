// What the modem's flash must hold after an image has been programmed:
// each data byte of the record stream at segment x 16 + offset.
#pragma once

#include <vector>

#include "flash_memory.h"
#include "image/image.h"

namespace vup::test {

// Lowest address first, as flashContent() lists them.
std::vector<vup::sim::FlashByte> imageFlashContent(const Image& image);

}  // namespace vup::test
