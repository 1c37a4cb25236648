/*
 * Judges a stream record by record as a small state machine kept in StreamRules. checkRecord first
 * applies the tests that do not depend on the current run, then passes data records to checkData
 * and moves the state on itself for the other types. The state changes only when a record is
 * accepted, so a returned fault leaves it as it was. Records must come in stream order, with
 * checkStreamEnd called after the last one.
 */
#include "stream_rules.h"

#include <cstdio>

namespace vup::images {
namespace {

// The mask holds the number to four digits, so with the h and the terminating null it takes 6 of
// the 8 bytes.
std::string hexWord(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04Xh", value & 0xFFFF);
    return text;
}

std::string typeName(std::uint8_t type) {
    switch (type) {
    case dataRecord: return "data record";
    case endOfFileRecord: return "end-of-file record";
    case extendedSegmentAddressRecord: return "extended segment address record";
    case startSegmentAddressRecord: return "start segment address record";
    }
    return "record";
}

// Asked when a record is about to end the current run. Before the first run inRun is false, and
// there is nothing to find fault with.
std::string closeRun(const StreamRules& rules) {
    if (rules.inRun && rules.runRecords == 0) {
        return "the run of segment " + hexWord(rules.runSegment) + " has no data records";
    }
    return {};
}

std::string checkData(StreamRules& rules, const Record& record) {
    if (!rules.inRun) return "data record before the first extended segment address record";
    const std::uint8_t count = recordCount(record);
    const std::uint16_t address = recordAddress(record);
    if (count == 0) return "data record without data bytes";
    if (count > maximumDataBytes) {
        return "data record of " + std::to_string(count) + " bytes, at most " + std::to_string(maximumDataBytes);
    }
    // A short record, say of 10 bytes, is accepted when it comes, because only what follows shows
    // whether it was the run's last. The fault is therefore raised at the next data record.
    if (rules.runRecords > 0 && rules.lastDataCount < maximumDataBytes) {
        return "data record after one of " + std::to_string(rules.lastDataCount) + " bytes in the run of segment " +
               hexWord(rules.runSegment) + ": only a run's last data record may be shorter than 16 bytes";
    }
    if (rules.runRecords == 0 && address != 0) {
        return "the first data record of a run must be at address 0000h, not " + hexWord(address);
    }
    // Records before this one were all of 16 bytes from 0, so a run that
    // has filled its segment is the only way past FFFFh.
    if (rules.nextAddress > 0xFFFF) {
        // Reached after 4096 full records, when nextAddress is 10000h. The comparison below would
        // refuse the record too, but hexWord would show that end as 0000h.
        return "the run of segment " + hexWord(rules.runSegment) + " reaches past offset FFFFh";
    }
    if (address != rules.nextAddress) {
        return "data record out of sequence: at " + hexWord(address) + ", where the one before ended at " +
               hexWord(rules.nextAddress);
    }
    ++rules.runRecords;
    // The sum is kept in 32 bits, so FFF0h + 16 gives 10000h instead of wrapping to 0 and letting
    // the run start over.
    rules.nextAddress = address + count;
    rules.lastDataCount = count;
    return {};
}

}  // namespace

std::string checkRecord(StreamRules& rules, const Record& record) {
    const std::uint8_t type = recordType(record);
    if (rules.endOfFileSeen) return typeName(type) + " after the end-of-file record";
    if (type > startSegmentAddressRecord) {
        char text[8];
        std::snprintf(text, sizeof text, "%02Xh", type);
        return std::string("record type ") + text + " does not occur in these streams (only 00h to 03h)";
    }
    if (type != dataRecord && recordAddress(record) != 0) {
        return "the " + typeName(type) + " has address " + hexWord(recordAddress(record)) + ", not 0000h";
    }
    static constexpr std::uint8_t fixedCounts[] = {0, 0, 2, 4};  // by type; data records vary
    // The type is at most 03h by now, so the index stays within the table. A segment record that
    // passes has the two data bytes that recordDataWord reads further down.
    if (type != dataRecord && recordCount(record) != fixedCounts[type]) {
        return "the " + typeName(type) + " carries " + std::to_string(recordCount(record)) + " data bytes, not " +
               std::to_string(fixedCounts[type]);
    }
    // inRun stays true after the start record, so without this test more data records could still
    // pass checkData. A second start record is refused here too.
    if (rules.startSeen && type != endOfFileRecord) {
        return typeName(type) + " after the start segment address record";
    }
    switch (type) {
    case dataRecord: return checkData(rules, record);
    case extendedSegmentAddressRecord: {
        // This has to come before the assignments, which overwrite the old run's segment and
        // record count.
        if (std::string fault = closeRun(rules); !fault.empty()) return fault;
        rules.inRun = true;
        rules.runSegment = recordDataWord(record, 0);
        rules.runRecords = 0;
        rules.nextAddress = 0;
        rules.lastDataCount = 0;
        ++rules.runCount;
        return {};
    }
    case startSegmentAddressRecord:
        if (rules.runCount == 0) return "start segment address record before any run";
        if (std::string fault = closeRun(rules); !fault.empty()) return fault;
        rules.startSeen = true;
        return {};
    default:  // end of file
        // The last run needs no closeRun here: startSeen is set only after that check has passed.
        if (!rules.startSeen) return "end-of-file record without a start segment address record before it";
        rules.endOfFileSeen = true;
        return {};
    }
}

std::string checkStreamEnd(const StreamRules& rules) {
    // Until a segment record is accepted, every other type is refused, so no runs means that no
    // record was accepted.
    if (rules.runCount == 0) return "the file holds no records";
    if (!rules.startSeen) return "the stream ends without a start segment address record";
    if (!rules.endOfFileSeen) return "the stream ends without an end-of-file record";
    return {};
}

}  // namespace vup::images
