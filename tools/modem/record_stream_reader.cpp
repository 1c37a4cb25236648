/*
 * Takes a record stream apart one byte at a time, with its whole state in the caller's
 * StreamReader. streamFeed fills the header, passes on or stores the data and ends the record at
 * its checksum byte. Faults come back in the step at once, while layout errors stay in the reader
 * and feeding goes on. checkLayout runs once per record whose sum is right, after the record is
 * counted and before the counters are cleared for the next one. The segment outlives its record
 * and gives the base for the data that follows.
 */
#include "record_stream_reader.h"

namespace vup::sim {

namespace {

constexpr std::uint8_t dataType = 0x00;
constexpr std::uint8_t endOfFileType = 0x01;
constexpr std::uint8_t segmentType = 0x02;
constexpr std::uint8_t startType = 0x03;
constexpr int maximumCount = 16;

std::uint8_t count(const StreamReader& reader) { return reader.header[0]; }
std::uint32_t offset(const StreamReader& reader) { return (std::uint32_t{reader.header[1]} << 8) | reader.header[2]; }
std::uint8_t type(const StreamReader& reader) { return reader.header[3]; }

// The first broken rule stays, since later ones may just follow from it. The record number counts
// from 1, as streamFeed counts a record before checking it.
void breakRule(StreamReader& reader, const char* rule) {
    if (reader.layoutProblem != nullptr) return;
    reader.layoutProblem = rule;
    reader.layoutProblemRecord = reader.records;
}

void closeRun(StreamReader& reader) {
    if (reader.inRun && !reader.runHasData) breakRule(reader, "a run without data records");
    reader.inRun = false;
}

// A record whose checksum was right: does it stand where the layout wants it?
void checkLayout(StreamReader& reader) {
    if (reader.sawEndOfFile) {
        breakRule(reader, "a record after the end-of-file record");
        return;
    }
    if (reader.records == 1 && type(reader) != segmentType)
        breakRule(reader, "the stream does not open with a segment record");
    switch (type(reader)) {
    case dataType:
        ++reader.dataRecords;
        if (!reader.inRun) breakRule(reader, "a data record outside a run");
        if (count(reader) == 0) breakRule(reader, "a data record without data");
        if (offset(reader) != reader.nextOffset) breakRule(reader, "a data record that does not follow the one before");
        if (reader.lastDataShort) breakRule(reader, "a short data record that is not the last of its run");
        if (offset(reader) + count(reader) > 0x10000) breakRule(reader, "a run past offset FFFFh");
        // In 32 bits the sum can reach 10000h: a full record at FFF0h ends there and passes the
        // limit, and no 16-bit offset can match it, so further data in the run breaks the order
        // rule.
        reader.nextOffset = offset(reader) + count(reader);
        reader.lastDataShort = count(reader) < maximumCount;
        reader.runHasData = true;
        break;
    case segmentType:
        if (count(reader) != 2 || offset(reader) != 0) breakRule(reader, "a malformed segment record");
        if (reader.sawStart) breakRule(reader, "a run after the start segment address record");
        // Judges the run that ends here, so it must come before runHasData is cleared for the new
        // one.
        closeRun(reader);
        reader.inRun = true;
        reader.runHasData = false;
        reader.lastDataShort = false;
        reader.nextOffset = 0;
        break;
    case startType:
        if (count(reader) != 4 || offset(reader) != 0) breakRule(reader, "a malformed start segment address record");
        if (reader.sawStart) breakRule(reader, "a second start segment address record");
        if (reader.dataRecords == 0) breakRule(reader, "a start segment address record before any run");
        closeRun(reader);
        reader.sawStart = true;
        break;
    case endOfFileType:
        if (count(reader) != 0 || offset(reader) != 0) breakRule(reader, "a malformed end-of-file record");
        if (!reader.sawStart) breakRule(reader, "no start segment address record before the end");
        closeRun(reader);
        reader.sawEndOfFile = true;
        break;
    default: break;
    }
}

void startNextRecord(StreamReader& reader) {
    reader.headerBytes = 0;
    reader.dataBytes = 0;
    reader.sum = 0;
}

}  // namespace

StreamStep streamFeed(StreamReader& reader, std::uint8_t byte) {
    StreamStep step;
    // The checksum byte is added too, so a good record sums to 0 modulo 256: 00 00 00 01 FF gives
    // 100h, kept as 00.
    reader.sum = static_cast<std::uint8_t>(reader.sum + byte);
    if (reader.headerBytes < 4) {
        reader.header[reader.headerBytes++] = byte;
        // Count and type are judged as soon as they are known: the record
        // cannot be read past them.
        if (reader.headerBytes == 1 && byte > maximumCount) step.fault = RecordFault::countTooLarge;
        if (reader.headerBytes == 4 && byte > startType) step.fault = RecordFault::unknownType;
        return step;
    }
    if (reader.dataBytes < count(reader)) {
        if (type(reader) == dataType) {
            step.isData = true;
            // Segment 1000h, offset 0020h and the third data byte (dataBytes 2) give 10000h + 20h
            // + 2 = 10022h. The byte goes out before its record's checksum has been seen.
            step.address = reader.segment * 16 + offset(reader) + static_cast<std::uint32_t>(reader.dataBytes);
        } else if (reader.dataBytes < 4) {
            reader.segmentData[reader.dataBytes] = byte;
        }
        // Bytes past the fourth of a non-data record are not stored but still count, or the
        // checksum would be looked for too early.
        ++reader.dataBytes;
        return step;
    }
    // The checksum byte ends the record.
    ++reader.records;
    if (reader.sum != 0) {
        // The record keeps its number but touches neither layout nor segment.
        step.fault = RecordFault::badChecksum;
        startNextRecord(reader);
        return step;
    }
    checkLayout(reader);
    if (type(reader) == segmentType) {
        reader.segment = (std::uint32_t{reader.segmentData[0]} << 8) | reader.segmentData[1];
    }
    step.endOfFile = type(reader) == endOfFileType;
    startNextRecord(reader);
    return step;
}

const char* recordFaultText(RecordFault fault) {
    switch (fault) {
    case RecordFault::none: return "none";
    case RecordFault::badChecksum: return "bad record checksum";
    case RecordFault::countTooLarge: return "record count above 16";
    case RecordFault::unknownType: return "unknown record type";
    }
    return "?";
}

}  // namespace vup::sim
