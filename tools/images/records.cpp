/*
 * Lays a record out in file order, so that the checksum can be taken over everything already in
 * the vector and appended last.
 */
#include "records.h"

namespace vup::images {

std::uint8_t recordChecksum(std::span<const std::uint8_t> bytesBeforeChecksum) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : bytesBeforeChecksum) sum = static_cast<std::uint8_t>(sum + byte);
    // The bytes 02 00 00 02 10 00 add up to 14h, so their checksum is ECh.
    return static_cast<std::uint8_t>(-sum);
}

Record makeRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data) {
    Record record;
    record.reserve(recordOverhead + data.size());
    record.push_back(static_cast<std::uint8_t>(data.size()));
    record.push_back(static_cast<std::uint8_t>(address >> 8));
    record.push_back(static_cast<std::uint8_t>(address & 0xFF));
    record.push_back(type);
    record.insert(record.end(), data.begin(), data.end());
    record.push_back(recordChecksum(record));
    return record;
}

}  // namespace vup::images
