// The modem's flash: a map from linear address (segment x 16 + offset) to
// byte. Erased cells hold nothing, so a test can tell "never written" from
// any value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vup::sim {

// segment FFFFh, offset FFFFh is the highest cell a record can reach.
inline constexpr std::uint32_t flashAddressLimit = 0xFFFF0 + 0x10000;

struct FlashMemory {
    std::vector<std::uint8_t> cells;  // empty until the first write
    std::vector<bool> written;
    std::uint32_t writtenCount = 0;
};

struct FlashByte {
    std::uint32_t address;
    std::uint8_t value;
    bool operator==(const FlashByte&) const = default;
};

void flashErase(FlashMemory& flash);
void flashWrite(FlashMemory& flash, std::uint32_t address, std::uint8_t value);
std::optional<std::uint8_t> flashRead(const FlashMemory& flash, std::uint32_t address);
// Every written cell, lowest address first.
std::vector<FlashByte> flashContent(const FlashMemory& flash);

}  // namespace vup::sim
