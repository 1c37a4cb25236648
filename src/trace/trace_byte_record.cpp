/*
 * Reads the byte records of both directions. parseByteRecord checks the byte and the rate, then
 * walks the remaining words and lets takeMark set the matching fields. The record's kind must be
 * set beforehand, because it decides which marks are allowed.
 */
#include "trace/trace_fields.h"
#include "trace/trace_kind_parsers.h"

namespace vup::trace {

namespace {

// One mark after "HH @RATE" at parts[at]; "heard as HH" and "written as HH"
// take two more words, and `at` moves past them.
bool takeMark(const RecordWords& parts, std::size_t& at, Record& record) {
    const std::string_view word = parts[at];
    const bool toModem = record.kind == RecordKind::toModem;
    const bool asByte = at + 2 < parts.size() && parts[at + 1] == "as";
    if (toModem && word == "heard" && asByte && parseHexByte(parts[at + 2], record.heardAs)) {
        record.hasHeardAs = true;
        // Stops on the mark's last word, and the caller's loop steps past it: with "heard" at
        // index 4, the next mark is read from 7.
        at += 2;
        return true;
    }
    // The marks below belong to modem>pc, so a pc>modem record accepts nothing but a complete
    // "heard as HH".
    if (toModem) return false;
    if (word == "written" && asByte && parseHexByte(parts[at + 2], record.writtenAs)) {
        record.hasWrittenAs = true;
        at += 2;
        return true;
    }
    bool* const flag = word == "xon"           ? &record.xon
                       : word == "xoff"        ? &record.xoff
                       : word == "dropped"     ? &record.dropped
                       : word == "undelivered" ? &record.undelivered
                                               : nullptr;
    // An incomplete "written" also ends here and is reported as an unknown mark.
    if (flag == nullptr) return false;
    *flag = true;
    return true;
}

}  // namespace

bool parseByteRecord(const RecordWords& parts, Record& record, std::string& error) {
    const std::string_view kind = parts[1];
    std::uint64_t rate = 0;
    // The size test must come first, since the later ones index parts[2] and parts[3].
    if (parts.size() < 4 || !parseHexByte(parts[2], record.byte) || !parts[3].starts_with('@') ||
        !parseUnsigned(parts[3].substr(1), 10'000'000, rate)) {
        error = "a byte record is 'TIME " + std::string(kind) + " HH @RATE'";
        return false;
    }
    record.rate = static_cast<std::uint32_t>(rate);
    for (std::size_t at = 4; at < parts.size(); ++at) {
        if (!takeMark(parts, at, record)) {
            error = "unknown mark '" + std::string(parts[at]) + "' on a " + std::string(kind) + " record";
            return false;
        }
    }
    return true;
}

}  // namespace vup::trace
