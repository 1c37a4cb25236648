/*
 * Reads a trace one line at a time. parseHeaderLine recognises the first line; parseRecord splits
 * a later one, reads its time and kind, and passes it to that kind's parser. The first failure
 * ends the parse with a message, and the record may then be partly filled.
 */
#include "trace/trace_parse.h"

#include "trace/trace_fields.h"
#include "trace/trace_kind_parsers.h"

namespace vup::trace {

int parseHeaderLine(std::string_view line) {
    if (!line.starts_with(formatMagic)) return 0;
    std::uint64_t version = 0;
    // Zero is refused because it is the answer for no header. A version other than formatVersion
    // is returned as it stands, for the caller to judge.
    if (!parseUnsigned(line.substr(formatMagic.size()), 1000, version) || version == 0) return 0;
    return static_cast<int>(version);
}

bool parseRecord(std::string_view line, Record& record, std::string& error) {
    // Clears what an earlier line left, as the parsers set just the fields they find.
    record = Record{};
    const RecordWords parts = words(line);
    if (parts.size() < 2) {
        error = "a record needs a time and a kind";
        return false;
    }
    if (!parseTime(parts[0], record.timeUs)) {
        error = "bad time '" + std::string(parts[0]) + "' (want SECONDS.MICROSECONDS, six decimals)";
        return false;
    }
    if (!kindFromWord(parts[1], record.kind)) {
        error = "unknown record kind '" + std::string(parts[1]) + "'";
        return false;
    }
    switch (record.kind) {
    case RecordKind::toModem:
    case RecordKind::toPc: return parseByteRecord(parts, record, error);
    case RecordKind::rate: return parseRateRecord(parts, record, error);
    case RecordKind::gap: return parseGapRecord(parts, record, error);
    case RecordKind::end: return parseEndRecord(parts, record, error);
    case RecordKind::lineCut: return parseLineCutRecord(parts, record, error);
    case RecordKind::start:
    case RecordKind::lineLost:
    case RecordKind::event:
    case RecordKind::note: return parseTextRecord(line, record, error);
    }
    error = "unknown record kind '" + std::string(parts[1]) + "'";
    return false;
}

}  // namespace vup::trace
