// The events a vup run writes on its event channel (VUP_EVENTS), one JSON
// object a line (read with nlohmann-json), taken into one plain record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vup::batch {

enum class EventKind { start, phase, status, progress, end };

struct RunEvent {
    EventKind kind = EventKind::start;
    std::int64_t timeMs = -1;  // milliseconds since 1970 (UTC), -1 when absent or unreadable
    // start
    std::string device;
    long rate = 0;
    std::string serial;  // "" when the run knows none
    std::string byPath;
    std::string adapter;        // the adapter in a few words, "" when the run knows none
    long long loaderSize = 0;     // bytes of each image, 0 when not told
    long long modemCodeSize = 0;
    // phase, status
    std::string phase;
    int command = 0;  // the look_for_modem command (2 or 4), else 0
    int statusByte = -1;
    // progress
    std::string image;  // "loader" or "modem_code"
    long long sent = 0;
    long long total = 0;
    // end
    int result = 0;
    int exitCode = 0;
    std::string message;
    std::string signal;  // the signal that came during the run, "" for none
    std::string why;     // the run's line on standard error saying why it failed, "" for none
};

// False for a line that is no event vup-batch knows (not JSON, no "event",
// an unknown kind, a key of the wrong type): such lines are skipped.
bool parseRunEvent(std::string_view line, RunEvent& event);

// "2026-12-25T17:30:00.123Z" as milliseconds since 1970; -1 when it is not
// such a time.
std::int64_t parseEventTime(std::string_view text);

}  // namespace vup::batch
