/*
 * Turns records into the lines of a trace. formatRecord writes the time and the kind word, then
 * only the fields that the record's kind uses, leaving the others unread. Both byte directions
 * share addByteFields.
 */
#include "trace/trace_format.h"

#include <cstdio>

#include "common/hex_text.h"

namespace vup::trace {

namespace {

// `format` must hold exactly one conversion, for an unsigned.
void addNumber(std::string& line, const char* format, unsigned value) {
    char part[32];
    std::snprintf(part, sizeof part, format, value);
    line += part;
}

// Byte 0x41 at 9600, heard as 0x05, gives " 41 @9600 heard as 05". The has-flags decide, since 0
// is a byte value like the others. Marks are not checked against the direction here.
void addByteFields(std::string& line, const Record& record) {
    // Appended in parts: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + a temporary.
    line += ' ';
    line += hexText(record.byte, 2);
    addNumber(line, " @%u", record.rate);
    if (record.hasHeardAs) (line += " heard as ") += hexText(record.heardAs, 2);
    if (record.hasWrittenAs) (line += " written as ") += hexText(record.writtenAs, 2);
    if (record.xon) line += " xon";
    if (record.xoff) line += " xoff";
    if (record.dropped) line += " dropped";
    if (record.undelivered) line += " undelivered";
}

}  // namespace

std::string formatHeaderLine() { return std::string(formatMagic) + std::to_string(formatVersion); }

std::string formatRecord(const Record& record) {
    char buffer[96];
    // A negative time would put a minus sign into the digits, which parseTime refuses.
    const std::int64_t time = record.timeUs < 0 ? 0 : record.timeUs;
    // 12000345 becomes "  12.000345"; the padding lines up times below 10000 seconds.
    std::snprintf(buffer, sizeof buffer, "%4lld.%06lld %s", static_cast<long long>(time / 1000000),
                  static_cast<long long>(time % 1000000), kindWord(record.kind));
    std::string line = buffer;
    switch (record.kind) {
    case RecordKind::rate: addNumber(line, " %u", record.rate); break;
    case RecordKind::toModem:
    case RecordKind::toPc: addByteFields(line, record); break;
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
    case RecordKind::gap:
        line += ' ';
        line += std::to_string(record.count);
        break;
    case RecordKind::end:
        // Exit code 0 is written; a negative one means there is none, and the line ends after the
        // kind word.
        if (record.exitCode >= 0) {
            line += " exit ";
            line += std::to_string(record.exitCode);
        }
        break;
    case RecordKind::lineCut: break;
    case RecordKind::start:
    case RecordKind::lineLost:
    case RecordKind::event:
    case RecordKind::note:
        if (!record.text.empty()) {
            line.push_back(' ');
            // Replaced one for one, so "\r\n" becomes two spaces.
            for (const char c : record.text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
        }
        break;
    }
    return line;
}

}  // namespace vup::trace
