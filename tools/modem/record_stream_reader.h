// Reads a download stream (Intel HEX records in binary form) byte by byte
// as it arrives: where each data byte goes, the faults that make the modem
// give the stream up at once (bad checksum, count above 16, unknown type),
// and the layout that decides the verdict (runs, start segment address
// record, end-of-file record last).
#pragma once

#include <cstdint>

namespace vup::sim {

enum class RecordFault : std::uint8_t { none, badChecksum, countTooLarge, unknownType };

struct StreamStep {
    bool isData = false;  // a data byte, to be programmed at `address`
    std::uint32_t address = 0;
    RecordFault fault = RecordFault::none;
    bool endOfFile = false;  // the byte completed the end-of-file record
};

struct StreamReader {
    // The record being read.
    std::uint8_t header[4] = {};  // count, address high, address low, type
    int headerBytes = 0;
    int dataBytes = 0;
    std::uint8_t sum = 0;
    // The layout so far.
    std::uint32_t records = 0;
    std::uint32_t dataRecords = 0;
    bool inRun = false;
    bool runHasData = false;
    bool lastDataShort = false;
    std::uint32_t segment = 0;
    std::uint32_t nextOffset = 0;
    std::uint8_t segmentData[4] = {};  // data of a type 02 or 03 record
    bool sawStart = false;
    bool sawEndOfFile = false;
    const char* layoutProblem = nullptr;  // the first rule broken, if any
    std::uint32_t layoutProblemRecord = 0;
};

StreamStep streamFeed(StreamReader& reader, std::uint8_t byte);
// Whether a stream that has ended with its end-of-file record deserves the good verdict.
inline bool streamLayoutGood(const StreamReader& reader) { return reader.layoutProblem == nullptr; }

const char* recordFaultText(RecordFault fault);

}  // namespace vup::sim
