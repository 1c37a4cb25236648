// Placeholder until the embedded images land.
#include "image/image.h"
#include "image/image_check.h"

namespace vup {

const ImageChunkTable imageChunkTable{};
const Image loaderImage{nullptr, 0};
const Image modemCodeImage{nullptr, 0};
std::uint16_t crcRegister = 0xFFFF;
const std::uint16_t expectedModemCodeCrc = 0;
void crc16Update(std::uint8_t) {}
bool validateImage() { return true; }

}  // namespace vup
