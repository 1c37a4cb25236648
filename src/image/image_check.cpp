#include "image/image_check.h"

#include "image/crc16_step.h"
#include "image/image.h"

namespace vup {

std::uint16_t crcRegister = crc16Initial;

void crc16Update(std::uint8_t byte) { crcRegister = crc16Step(crcRegister, byte); }

std::uint16_t imageCrc(const Image& image) {
    crcRegister = crc16Initial;
    for (int entry = 0; entry < image.chunkCount; ++entry) {
        const ImageChunk& chunk = image.chunks[entry];
        for (std::uint32_t index = 0; index < chunk.count; ++index) crc16Update(chunk.location[index]);
    }
    return crcRegister;
}

bool validateImage() { return imageCrc(modemCodeImage) == expectedModemCodeCrc; }

}  // namespace vup
