/*
 * Checks that a plan's record and byte counts agree and expands it into records. planRecords does
 * not check again, so checkPlan has to come first, as the casts and the record counts rely on its
 * limits.
 */
#include "plan_records.h"

#include <algorithm>
#include <cstdio>

#include "xorshift32.h"

namespace vup::images {

std::string checkPlan(const ImagePlan& plan) {
    for (const RunPlan& run : plan.runs) {
        // The zero test comes first because 0 - 1 would wrap. With 16-byte records, 290 of them
        // fit 4625 to 4640 bytes.
        const bool fits = run.dataRecords > 0 && run.dataBytes > (run.dataRecords - 1) * maximumDataBytes &&
                          run.dataBytes <= run.dataRecords * maximumDataBytes && run.dataBytes <= 0x10000;
        if (!fits) {
            char text[128];
            std::snprintf(text, sizeof text, "%s: run of segment %04Xh: %u bytes do not fill %u records", plan.fileStem,
                          run.segment, run.dataBytes, run.dataRecords);
            return text;
        }
    }
    return {};
}

std::vector<Record> planRecords(const ImagePlan& plan) {
    // One generator serves all runs in order, so changing a run's length alters the data of every
    // later run.
    Xorshift32 generator{plan.seed};
    std::vector<Record> records;
    for (const RunPlan& run : plan.runs) {
        const std::uint8_t segment[] = {static_cast<std::uint8_t>(run.segment >> 8),
                                        static_cast<std::uint8_t>(run.segment & 0xFF)};
        records.push_back(makeRecord(extendedSegmentAddressRecord, 0, segment));
        std::uint32_t address = 0;
        while (address < run.dataBytes) {
            std::uint8_t data[maximumDataBytes];
            // Full records until the rest is shorter: at address 4624 of 4632 bytes, 8 remain.
            const std::uint32_t count = std::min<std::uint32_t>(maximumDataBytes, run.dataBytes - address);
            for (std::uint32_t index = 0; index < count; ++index) data[index] = nextByte(generator);
            // A run of at most 10000h bytes keeps the address within 16 bits.
            records.push_back(makeRecord(dataRecord, static_cast<std::uint16_t>(address), std::span(data, count)));
            address += count;
        }
    }
    // High bytes first, segment before offset: FFFFh and 0000h become FF FF 00 00.
    const std::uint8_t start[] = {
        static_cast<std::uint8_t>(plan.startSegment >> 8), static_cast<std::uint8_t>(plan.startSegment & 0xFF),
        static_cast<std::uint8_t>(plan.startOffset >> 8), static_cast<std::uint8_t>(plan.startOffset & 0xFF)};
    records.push_back(makeRecord(startSegmentAddressRecord, 0, start));
    records.push_back(makeRecord(endOfFileRecord, 0, {}));
    return records;
}

}  // namespace vup::images
