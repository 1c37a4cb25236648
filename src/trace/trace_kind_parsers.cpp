/*
 * Parses what follows the kind word for the kinds that are not byte records. The word count is
 * checked before a word is indexed, and `error` is set on failure alone. Text records work from
 * the raw line, because splitting it would lose the spacing.
 */
#include "trace/trace_kind_parsers.h"

#include "trace/trace_fields.h"

namespace vup::trace {

bool parseRateRecord(const RecordWords& parts, Record& record, std::string& error) {
    std::uint64_t rate = 0;
    if (parts.size() != 3 || !parseUnsigned(parts[2], 10'000'000, rate)) {
        error = "a rate record is 'TIME rate BITS-PER-SECOND'";
        return false;
    }
    record.rate = static_cast<std::uint32_t>(rate);
    return true;
}

bool parseGapRecord(const RecordWords& parts, Record& record, std::string& error) {
    // The count is parsed straight into the record, so a refused one may leave a value there.
    if (parts.size() != 3 || !parseUnsigned(parts[2], ~std::uint64_t{0} / 10, record.count)) {
        error = "a gap record is 'TIME gap COUNT'";
        return false;
    }
    return true;
}

bool parseEndRecord(const RecordWords& parts, Record& record, std::string& error) {
    // Without a code, exitCode keeps the -1 of a fresh record.
    if (parts.size() == 2) return true;
    std::uint64_t code = 0;
    if (parts.size() != 4 || parts[2] != "exit" || !parseUnsigned(parts[3], 255, code)) {
        error = "an end record is 'TIME end' or 'TIME end exit CODE'";
        return false;
    }
    record.exitCode = static_cast<int>(code);
    return true;
}

bool parseLineCutRecord(const RecordWords& parts, Record&, std::string& error) {
    if (parts.size() != 2) {
        error = "a line-cut record has nothing after its kind";
        return false;
    }
    return true;
}

bool parseTextRecord(std::string_view line, Record& record, std::string& error) {
    record.text = restAfter(line, 2);
    // The other text kinds may come without text.
    if (record.kind == RecordKind::start && record.text.empty()) {
        error = "a start record names its writer";
        return false;
    }
    return true;
}

}  // namespace vup::trace
