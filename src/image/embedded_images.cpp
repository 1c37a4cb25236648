// The two streams as the build embedded them, and the tables through which
// the rest of the program reaches them. Everything here is constant
// initialised: the chunk locations are addresses fixed at load time.
#include <cstdint>

#include "image/image.h"
#include "image/image_check.h"

#include "loader_stream.inc"
#include "modem_code_stream.inc"

namespace vup {
namespace {

namespace loader = embedded::loader;
namespace modemCode = embedded::modemCode;

static_assert(loader::chunkCount == 1 && loader::streamLength == loaderImageLength);
static_assert(modemCode::chunkCount == imageChunkCount && modemCode::streamLength == modemCodeImageLength);

constinit const ImageChunk loaderChunks[1] = {{loader::chunkLocations[0], loader::chunkCounts[0]}};

constinit const ImageChunk modemCodeChunks[imageChunkCount] = {
    {modemCode::chunkLocations[0], modemCode::chunkCounts[0]},
    {modemCode::chunkLocations[1], modemCode::chunkCounts[1]},
    {modemCode::chunkLocations[2], modemCode::chunkCounts[2]},
    {modemCode::chunkLocations[3], modemCode::chunkCounts[3]},
    {modemCode::chunkLocations[4], modemCode::chunkCounts[4]},
    {modemCode::chunkLocations[5], modemCode::chunkCounts[5]},
};

}  // namespace

constinit const ImageChunkTable imageChunkTable = {
    {modemCode::chunkLocations[0], modemCode::chunkLocations[1], modemCode::chunkLocations[2],
     modemCode::chunkLocations[3], modemCode::chunkLocations[4], modemCode::chunkLocations[5]},
    {modemCode::chunkCounts[0], modemCode::chunkCounts[1], modemCode::chunkCounts[2], modemCode::chunkCounts[3],
     modemCode::chunkCounts[4], modemCode::chunkCounts[5]},
};

constinit const Image loaderImage = {loaderChunks, 1};
constinit const Image modemCodeImage = {modemCodeChunks, imageChunkCount};

constinit const std::uint16_t expectedModemCodeCrc = modemCode::streamCrc;

}  // namespace vup
