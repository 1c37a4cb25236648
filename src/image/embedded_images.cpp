// The two streams as the build embedded them, and the tables through which
// the rest of the program reaches them. Everything here is constant
// initialised: the chunk locations are addresses fixed at load time.
#include <cstdint>

#include "image/image.h"
#include "image/image_check.h"

#include "image_digests.h"
#include "loader_stream.inc"
#include "modem_code_stream.inc"

namespace vup {
namespace {

namespace loader = embedded::loader;
namespace modemCode = embedded::modemCode;

constexpr ImageChunkTable tableOf(const ImageChunk (&chunks)[imageChunkCount]) {
    ImageChunkTable table{};
    for (int entry = 0; entry < imageChunkCount; ++entry) {
        table.locations[entry] = chunks[entry].location;
        table.counts[entry] = chunks[entry].count;
    }
    return table;
}

}  // namespace

constinit const ImageChunkTable imageChunkTable = tableOf(modemCode::chunks);

constinit const Image loaderImage = {loader::chunks, loader::chunkCount};
constinit const Image modemCodeImage = {modemCode::chunks, modemCode::chunkCount};

constinit const std::uint16_t expectedModemCodeCrc = modemCode::streamCrc;

const char* imageSha256(const Image& image) {
    return &image == &loaderImage ? embedded::loaderSha256 : embedded::modemCodeSha256;
}

}  // namespace vup
