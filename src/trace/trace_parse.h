// Reading a conversation trace: its first line and each record line.
#pragma once

#include <string>
#include <string_view>

#include "trace/trace_record.h"

namespace vup::trace {

// The version named by a first line, or 0 when it is no trace's first line.
int parseHeaderLine(std::string_view line);
// One record line (not a comment, not the first line). False with `error`
// saying what is wrong with it.
bool parseRecord(std::string_view line, Record& record, std::string& error);

}  // namespace vup::trace
