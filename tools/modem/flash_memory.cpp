/*
 * Holds the flash as one full-size array of cells with a written flag beside each, both allocated
 * by the first write, so that erasing merely drops them and reads and listings give back nothing
 * but cells written since.
 */
#include "flash_memory.h"

namespace vup::sim {

void flashErase(FlashMemory& flash) {
    flash.cells.clear();
    flash.written.clear();
    flash.writtenCount = 0;
}

void flashWrite(FlashMemory& flash, std::uint32_t address, std::uint8_t value) {
    if (address >= flashAddressLimit) return;
    if (flash.cells.empty()) {
        flash.cells.assign(flashAddressLimit, 0xFF);
        flash.written.assign(flashAddressLimit, false);
    }
    // Tested before the flag is set, so rewriting an address leaves the count at the number of
    // distinct cells, which flashContent() reserves by.
    if (!flash.written[address]) ++flash.writtenCount;
    flash.written[address] = true;
    flash.cells[address] = value;
}

std::optional<std::uint8_t> flashRead(const FlashMemory& flash, std::uint32_t address) {
    if (address >= flash.cells.size() || !flash.written[address]) return std::nullopt;
    return flash.cells[address];
}

std::vector<FlashByte> flashContent(const FlashMemory& flash) {
    std::vector<FlashByte> content;
    content.reserve(flash.writtenCount);
    for (std::uint32_t address = 0; address < flash.cells.size(); ++address) {
        if (flash.written[address]) content.push_back({address, flash.cells[address]});
    }
    return content;
}

}  // namespace vup::sim
