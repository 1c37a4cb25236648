/*
 * Turns one line of the event channel into a RunEvent. parseRunEvent has the line parsed into a
 * map of keys, picks the kind from "event", and then checks the keys that kind needs by type and
 * range. A missing required key, a wrong type or an unknown kind refuses the line, while keys it
 * does not ask for are ignored. The numbers that applyEvent later calculates with have thus passed
 * a range check.
 */
#include "run_event.h"

#include <cmath>
#include <ctime>

#include "json_line.h"

namespace vup::batch {

namespace {

// The pointer leads into `object` and is good only while that map lives unchanged.
const JsonValue* find(const JsonObject& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// A string key: absent or null leaves `out` empty; another type is an error.
bool optionalText(const JsonObject& object, std::string_view key, std::string& out) {
    const JsonValue* value = find(object, key);
    if (value == nullptr || value->kind == JsonValue::Kind::null) return true;
    if (value->kind != JsonValue::Kind::string) return false;
    out = value->text;
    return true;
}

bool requiredText(const JsonObject& object, std::string_view key, std::string& out) {
    const JsonValue* value = find(object, key);
    if (value == nullptr || value->kind != JsonValue::Kind::string) return false;
    out = value->text;
    return true;
}

// A whole number in range; anything else is an error.
template <typename Number>
bool requiredWhole(const JsonObject& object, std::string_view key, Number& out, double low, double high) {
    const JsonValue* value = find(object, key);
    if (value == nullptr || value->kind != JsonValue::Kind::number) return false;
    const double number = value->number;
    // Tested before the cast, because converting a double that does not fit the integer type is
    // undefined. 1.5 fails the floor test; 3.0 passes as 3; infinity from an oversized number
    // fails the upper limit.
    if (number != std::floor(number) || number < low || number > high) return false;
    out = static_cast<Number>(number);
    return true;
}

// The caller must make sure that at + count lies within the text. A sign or a space gives -1 like
// any other character that is not a digit.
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

// Gives milliseconds since 1970 in UTC, or -1 for text not in this form:
// "1970-01-01T00:01:02.003Z" gives 62 * 1000 + 3 = 62003. The length is tested first, so the fixed
// positions can be read without going past the end.
std::int64_t parseEventTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return -1;
    }
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const int millis = digitsAt(text, 20, 3);
    // The lower limits also catch the -1 that digitsAt gives for a bad digit. Second 60 is let
    // through for a leap second, and timegm carries it into the next minute.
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
    // timegm takes the fields as UTC; mktime would read them in the host's own time zone.
    const std::time_t seconds = ::timegm(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return -1;
    return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

bool parseRunEvent(std::string_view line, RunEvent& event) {
    JsonObject object;
    if (!parseJsonObject(line, object)) return false;
    std::string kind;
    if (!requiredText(object, "event", kind)) return false;
    // Clears what an earlier line left in `event`. A later refusal can leave it partly filled, so
    // it is to be used only after true.
    event = RunEvent{};
    std::string time;
    if (!optionalText(object, "time", time)) return false;
    // A missing or malformed time does not refuse the event; it only sets timeMs to -1. A time
    // that is not a string does refuse it.
    event.timeMs = parseEventTime(time);
    if (kind == "start") {
        event.kind = EventKind::start;
        if (!optionalText(object, "device", event.device) || !optionalText(object, "serial", event.serial) ||
            !optionalText(object, "by_path", event.byPath)) {
            return false;
        }
        // The rate may be absent, but when the key is there it must be a valid number; even null
        // is refused.
        if (find(object, "rate") != nullptr && !requiredWhole(object, "rate", event.rate, 0, 1e9)) return false;
        return true;
    }
    if (kind == "phase" || kind == "status") {
        event.kind = kind == "phase" ? EventKind::phase : EventKind::status;
        if (!requiredText(object, "phase", event.phase)) return false;
        if (find(object, "command") != nullptr && !requiredWhole(object, "command", event.command, 0, 255)) {
            return false;
        }
        // Only a status event must carry a byte; for a phase event the key is not looked at.
        if (event.kind == EventKind::status && !requiredWhole(object, "byte", event.statusByte, 0, 255)) return false;
        return true;
    }
    if (kind == "progress") {
        event.kind = EventKind::progress;
        // Checking sent against total keeps the percentage from passing 100, and the limit of 1e12
        // leaves room to multiply by 100 in a long long.
        return requiredText(object, "image", event.image) && requiredWhole(object, "sent", event.sent, 0, 1e12) &&
               requiredWhole(object, "total", event.total, 0, 1e12) && event.sent <= event.total;
    }
    if (kind == "end") {
        event.kind = EventKind::end;
        // The exit code has the range of a process's exit status, so finishRun can compare the two
        // directly; the result may be negative.
        return requiredWhole(object, "result", event.result, -32768, 32767) &&
               requiredWhole(object, "exit", event.exitCode, 0, 255) &&
               optionalText(object, "message", event.message) && optionalText(object, "signal", event.signal);
    }
    return false;
}

}  // namespace vup::batch
