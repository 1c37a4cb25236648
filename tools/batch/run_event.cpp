/*
 * Reads one line of the event channel into a RunEvent. parseRunEvent parses the JSON without
 * exceptions, finds the kind, clears the record and then fills just the fields of that kind
 * through small typed readers, which refuse a wrong type or a number out of range. The readers are
 * chained with &&, so the first bad key ends the reading and the line is refused. Keys it does not
 * ask for are ignored.
 */
#include "run_event.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace vup::batch {

namespace {

using Json = nlohmann::json;

// A string key: absent or null leaves `out` empty; another type is an error.
bool optionalText(const Json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get_ref<const std::string&>();
    return true;
}

// Unlike optionalText, absent and null are errors here; an empty string still passes.
bool requiredText(const Json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out = found->get_ref<const std::string&>();
    return true;
}

// A whole number in range; anything else (1.5, "7", true) is an error.
template <typename Number>
bool requiredWhole(const Json& object, const char* key, Number& out, long long low, long long high) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return false;
    // The library keeps non-negative numbers as unsigned, and one too large for long long would
    // wrap when converted: 18446744073709551615 would turn into -1 and pass as a "result" from
    // -32768 to 32767. So the upper limit is checked unsigned first, which needs `high` not to be
    // negative.
    if (found->is_number_unsigned() && found->get<unsigned long long>() > static_cast<unsigned long long>(high)) {
        return false;
    }
    const auto number = found->get<long long>();
    if (number < low || number > high) return false;
    out = static_cast<Number>(number);
    return true;
}

// An optional whole number: absent or null leaves `out` as it is.
template <typename Number>
bool optionalWhole(const Json& object, const char* key, Number& out, long long low, long long high) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    // The key is there and not null, so from here it must meet the full rule: a wrong type refuses
    // the line instead of falling back to the default.
    return requiredWhole(object, key, out, low, high);
}

// Reads exactly `count` digits, -1 when one of them is something else, so signs and spaces are
// refused too. It does not check the length: the caller must know that the text reaches at +
// count.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::int64_t parseEventTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return -1;
    }
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const int millis = digitsAt(text, 20, 3);
    // A field that was not all digits is -1 and fails its lower limit here. Second 60 is let
    // through for leap seconds; timegm carries it over, so 23:59:60 becomes 00:00:00 of the next
    // day.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || millis < 0) {
        return -1;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t seconds = ::timegm(&parts);
    // No real time gives -1, as the year is 1970 or later, so here it can only mean that timegm
    // failed.
    if (seconds == static_cast<std::time_t>(-1)) return -1;
    // For example 1970-01-02T00:00:00.500Z is 86400 seconds, so 86400 * 1000 + 500 = 86400500.
    return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

bool parseRunEvent(std::string_view line, RunEvent& event) {
    // No exceptions: a line that is no JSON comes back discarded.
    const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return false;
    std::string kind;
    if (!requiredText(object, "event", kind)) return false;
    // Clears what an earlier line left in the record. From here on a false return can leave it
    // partly filled, so use `event` only after true.
    event = RunEvent{};
    std::string time;
    if (!optionalText(object, "time", time)) return false;
    // A missing or unreadable time gives -1 and the event still counts; only a time that is
    // neither string nor null refuses the line.
    event.timeMs = parseEventTime(time);
    if (kind == "start") {
        event.kind = EventKind::start;
        return optionalText(object, "device", event.device) && optionalText(object, "serial", event.serial) &&
               optionalText(object, "by_path", event.byPath) && optionalWhole(object, "rate", event.rate, 0, 1000000000) &&
               optionalText(object, "adapter", event.adapter) &&
               optionalWhole(object, "loader_size", event.loaderSize, 0, 1000000000) &&
               optionalWhole(object, "modem_code_size", event.modemCodeSize, 0, 1000000000);
    }
    if (kind == "phase" || kind == "status") {
        event.kind = kind == "phase" ? EventKind::phase : EventKind::status;
        if (!requiredText(object, "phase", event.phase)) return false;
        if (!optionalWhole(object, "command", event.command, 0, 255)) return false;
        // Only a status event must carry a byte; for a phase event the key is not read and
        // statusByte stays -1.
        if (event.kind == EventKind::status && !requiredWhole(object, "byte", event.statusByte, 0, 255)) return false;
        return true;
    }
    if (kind == "progress") {
        event.kind = EventKind::progress;
        // The comparison comes last because both numbers must have been read by then. A total of 0
        // passes when sent is 0 too, so whoever divides by it must check.
        return requiredText(object, "image", event.image) &&
               requiredWhole(object, "sent", event.sent, 0, 1000000000000) &&
               requiredWhole(object, "total", event.total, 0, 1000000000000) && event.sent <= event.total;
    }
    if (kind == "end") {
        event.kind = EventKind::end;
        return requiredWhole(object, "result", event.result, -32768, 32767) &&
               requiredWhole(object, "exit", event.exitCode, 0, 255) &&
               optionalText(object, "message", event.message) && optionalText(object, "signal", event.signal) &&
               optionalText(object, "why", event.why);
    }
    return false;
}

}  // namespace vup::batch
