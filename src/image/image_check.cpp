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
        // The register is worked in a local and stored once a chunk: a byte
        // read may alias the global, which would keep it in memory and put a
        // store and a load on every step of the chain.
        std::uint16_t crc = crcRegister;
        for (std::uint32_t index = 0; index < chunk.count; ++index) crc = crc16Step(crc, chunk.location[index]);
        crcRegister = crc;
    }
    return crcRegister;
}

bool validateImage() { return imageCrc(modemCodeImage) == expectedModemCodeCrc; }

}  // namespace vup
