// Intel HEX records in their binary form: count, address (big-endian), type,
// data, checksum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vup::images {

using Record = std::vector<std::uint8_t>;

enum RecordType : std::uint8_t {
    dataRecord = 0x00,
    endOfFileRecord = 0x01,
    extendedSegmentAddressRecord = 0x02,
    startSegmentAddressRecord = 0x03,
};

inline constexpr std::size_t recordOverhead = 5;  // count, address, type, checksum
inline constexpr std::uint8_t maximumDataBytes = 16;

// The byte that makes all of a record's bytes add up to 0 modulo 256.
std::uint8_t recordChecksum(std::span<const std::uint8_t> bytesBeforeChecksum);

Record makeRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data);

inline std::uint8_t recordCount(const Record& record) { return record[0]; }
inline std::uint16_t recordAddress(const Record& record) {
    return static_cast<std::uint16_t>(record[1] << 8 | record[2]);
}
inline std::uint8_t recordType(const Record& record) { return record[3]; }
// A big-endian word of the data field, from its byte `index`.
inline std::uint16_t recordDataWord(const Record& record, std::size_t index) {
    return static_cast<std::uint16_t>(record[4 + index] << 8 | record[5 + index]);
}

}  // namespace vup::images
