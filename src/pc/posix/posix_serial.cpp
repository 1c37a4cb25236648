// Placeholder until the POSIX backend lands.
#include "pc/posix/posix_serial.h"

#include <cstdio>

namespace vup {

namespace {

bool placeholderInstall() {
    std::fputs("vup: no serial backend in this build\n", stderr);
    return false;
}
void placeholderRemove() {}
void placeholderSetRate(std::uint8_t) {}
void placeholderTransmit(std::uint8_t) {}
void placeholderWait() {}

const SerialBackend placeholderBackend{placeholderInstall, placeholderRemove, placeholderSetRate,
                                       placeholderTransmit, placeholderWait};

}  // namespace

// The table has static storage duration: every call gives the same pointer, and the caller must
// not free it.
const SerialBackend* posixSerialBackend() { return &placeholderBackend; }

}  // namespace vup
