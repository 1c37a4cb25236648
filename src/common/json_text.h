// JSON texts for the machine-readable records of a run (the event channel,
// the run report, vup-batch's results), written by hand: a few kinds of
// value, one object a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vup {

// `text` as a JSON string, quotes included. Valid UTF-8 passes as it is;
// a byte that is not part of a valid UTF-8 sequence stands for the
// character of that number (\u0080 to \u00FF), so that any bytes (a modem's
// answer, a device's name) give valid JSON and lose nothing.
std::string jsonString(std::string_view text);
// A string, or null when `text` is empty.
std::string jsonStringOrNull(std::string_view text);
std::string jsonNumber(std::int64_t value);
// Milliseconds as seconds with three decimals, e.g. 1.250.
std::string jsonSeconds(std::int64_t milliseconds);

// The members of one object, in the order added; values are JSON already.
struct JsonObject {
    std::string members;
};
void jsonAdd(JsonObject& object, std::string_view key, std::string_view value);
std::string jsonText(const JsonObject& object);
std::string jsonArray(const std::vector<std::string>& values);

// Milliseconds since 1970 as UTC ISO 8601 with milliseconds:
// "2026-12-25T17:30:00.123Z".
std::string utcTimestamp(std::int64_t milliseconds);

}  // namespace vup
