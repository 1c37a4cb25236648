// The text form of a record: a colon, then each byte as two upper-case hex
// digits.
#pragma once

#include <string>
#include <string_view>

#include "records.h"

namespace vup::images {

std::string recordLine(const Record& record);

// Decodes one line (line end already removed) into `record`. Returns an
// empty string when the line is a well-formed record with a good checksum,
// else what is wrong with it.
std::string decodeRecordLine(std::string_view line, Record& record);

}  // namespace vup::images
