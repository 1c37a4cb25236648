// The layout every embedded stream must keep, checked one record at a time:
// runs (an extended segment address record, then gap-free data records from
// offset 0, all of 16 bytes but the last), one start segment address record,
// and the end-of-file record last.
#pragma once

#include <cstdint>
#include <string>

#include "records.h"

namespace vup::images {

struct StreamRules {
    bool inRun = false;
    std::uint16_t runSegment = 0;
    std::uint32_t runRecords = 0;
    std::uint32_t nextAddress = 0;   // where the next data record of the run must start
    std::uint8_t lastDataCount = 0;  // count of the run's latest data record
    std::uint32_t runCount = 0;
    bool startSeen = false;
    bool endOfFileSeen = false;
};

// Returns an empty string when `record` may follow the records seen so far,
// else the rule it breaks. The record itself is known to be well formed.
std::string checkRecord(StreamRules& rules, const Record& record);
// Returns an empty string when the stream may end here, else why not.
std::string checkStreamEnd(const StreamRules& rules);

}  // namespace vup::images
