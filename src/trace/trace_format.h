// Writing a conversation trace: its first line and each record as one line.
#pragma once

#include <string>

#include "trace/trace_record.h"

namespace vup::trace {

std::string formatHeaderLine();
// The record as one line, without its newline. Texts are written as they
// are, with line breaks turned into spaces so that a record stays one line.
std::string formatRecord(const Record& record);

}  // namespace vup::trace
