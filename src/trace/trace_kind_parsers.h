// One parser a record kind: each reads what follows the time and the kind
// word (`parts`: the line's words, those two included) into a record whose
// time and kind are set, or says what is wrong. The library's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_record.h"

namespace vup::trace {

using RecordWords = std::vector<std::string_view>;

// pc>modem and modem>pc: "HH @RATE" and the marks the direction allows.
bool parseByteRecord(const RecordWords& parts, Record& record, std::string& error);
bool parseRateRecord(const RecordWords& parts, Record& record, std::string& error);
bool parseGapRecord(const RecordWords& parts, Record& record, std::string& error);
bool parseEndRecord(const RecordWords& parts, Record& record, std::string& error);
bool parseLineCutRecord(const RecordWords& parts, Record& record, std::string& error);
// start, line-lost, event and note: the rest of `line` as written.
bool parseTextRecord(std::string_view line, Record& record, std::string& error);

}  // namespace vup::trace
