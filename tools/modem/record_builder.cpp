/*
 * Turns a list of flash runs into a binary record stream filled with pseudo-random data, and works
 * out which flash cells a stream fills. The stream is a chain of buildRecord results: a segment
 * record and data records for each run, then the start and end records. streamFlashContent decodes
 * with StreamReader and so depends only on the bytes it is given.
 */
#include "record_builder.h"

#include <algorithm>
#include <map>

#include "record_stream_reader.h"

namespace vup::sim {

std::vector<std::uint8_t> buildRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    // Sized once and filled in place: growing a four-byte vector by insert()
    // trips a false -Warray-bounds in GCC 12 at -O3.
    std::vector<std::uint8_t> record(4 + data.size());
    record[0] = static_cast<std::uint8_t>(data.size());
    record[1] = static_cast<std::uint8_t>(offset >> 8);
    record[2] = static_cast<std::uint8_t>(offset);
    record[3] = type;
    std::copy(data.begin(), data.end(), record.begin() + 4);
    std::uint8_t sum = 0;
    for (std::uint8_t byte : record) sum = static_cast<std::uint8_t>(sum + byte);
    // Makes all bytes of the record add up to 0 modulo 256. The end record 00 00 00 01 sums to 1,
    // so FF is appended.
    record.push_back(static_cast<std::uint8_t>(-sum));
    return record;
}

std::vector<std::uint8_t> buildStream(const std::vector<StreamRun>& runs, std::uint16_t startSegment,
                                      std::uint32_t seed) {
    std::vector<std::uint8_t> stream;
    auto append = [&stream](const std::vector<std::uint8_t>& record) {
        stream.insert(stream.end(), record.begin(), record.end());
    };
    // The shifts and XORs below would keep a state of 0 at 0 forever, so seed 0 gives the same
    // stream as seed 1.
    std::uint32_t state = seed != 0 ? seed : 1;
    for (const StreamRun& run : runs) {
        append(buildRecord(0x02, 0,
                           {static_cast<std::uint8_t>(run.segment >> 8), static_cast<std::uint8_t>(run.segment)}));
        // A run of 40 bytes becomes records of 16, 16 and 8 bytes at offsets 0, 16 and 32.
        for (std::uint32_t offset = 0; offset < run.length; offset += 16) {
            std::vector<std::uint8_t> data(std::min<std::uint32_t>(16, run.length - offset));
            for (std::uint8_t& byte : data) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = static_cast<std::uint8_t>(state);
            }
            append(buildRecord(0x00, static_cast<std::uint16_t>(offset), data));
        }
    }
    append(buildRecord(0x03, 0,
                       {static_cast<std::uint8_t>(startSegment >> 8), static_cast<std::uint8_t>(startSegment), 0, 0}));
    append(buildRecord(0x01, 0, {}));
    return stream;
}

std::vector<FlashByte> streamFlashContent(const std::vector<std::uint8_t>& stream) {
    std::map<std::uint32_t, std::uint8_t> cells;
    StreamReader reader;
    for (std::uint8_t byte : stream) {
        const StreamStep step = streamFeed(reader, byte);
        // A later write to the same address replaces the earlier one, and the map returns the
        // cells in address order.
        if (step.isData) cells[step.address] = byte;
    }
    std::vector<FlashByte> content;
    content.reserve(cells.size());
    for (const auto& [address, value] : cells) content.push_back({address, value});
    return content;
}

}  // namespace vup::sim
