// The integrity check of the modem-code image: CRC-16/MCRF4XX over the
// stream, compared with the value fixed at build time.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace vup {

extern std::uint16_t crcRegister;  // FFFFh at program start
extern const std::uint16_t expectedModemCodeCrc;

// Advances crcRegister by one byte (shifts and XORs, no table).
void crc16Update(std::uint8_t byte);
// The CRC of an image's chunks walked in order, from crcRegister at FFFFh;
// leaves the result in crcRegister.
std::uint16_t imageCrc(const Image& image);
// True when the CRC of the modem-code stream equals expectedModemCodeCrc.
bool validateImage();

}  // namespace vup
