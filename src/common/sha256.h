// SHA-256 (FIPS 180-4), for the run report's record of what was sent: a
// few dozen lines of our own rather than a crypto library, since the
// Windows build has none and the report needs nothing else from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vup {

struct Sha256 {
    std::uint32_t state[8];
    std::uint8_t block[64];
    std::size_t blockFilled = 0;
    std::uint64_t totalBytes = 0;
};

void sha256Start(Sha256& hash);
void sha256Add(Sha256& hash, const std::uint8_t* bytes, std::size_t count);
// The digest as 64 lower-case hexadecimal digits; the hash is spent.
std::string sha256Finish(Sha256& hash);

}  // namespace vup
