/*
 * Builds JSON by appending to strings: each value is made into finished JSON text first, jsonAdd
 * joins it to an object's members, and jsonText puts the braces round them. Values are not checked
 * on the way, so one that is not JSON already spoils the whole record. Bytes from 0x80 up go
 * through utf8Length, which decides between copying a sequence and escaping a single byte.
 * utcTimestamp returns bare text, which needs jsonString before it can be a value.
 */
#include "common/json_text.h"

#include <cinttypes>
#include <cstdio>

#include "common/hex_text.h"

namespace vup {

namespace {

void appendEscape(std::string& out, unsigned code) { (out += "\\u") += hexText(code, 4); }

// The length of a valid UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 to E0 9F would spell a character that fits in fewer bytes, and ED A0 onwards the
        // surrogates from U+D800, so the second byte alone gets a narrower range.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Tested before the loop reads on: a sequence cut off by the end of the text counts as
    // invalid.
    if (at + length > text.size()) return 0;
    for (std::size_t index = 1; index < length; ++index) {
        const unsigned next = byte(at + index);
        const unsigned min = index == 1 ? low : 0x80;
        const unsigned max = index == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
    }
    return length;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 1 March of year 0, so that a leap day comes last in its year. For 1970-01-01,
    // 719468 gives era 4, day 135080 of it, year 369, day 306 and shifted month 10: 1 January of
    // 369 + 1600 + 1 = 1970.
    days += 719468;
    // Division truncates toward zero, so negative days are lowered first to round down: day -1 is
    // day 146096 of era -1.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, at);
            if (length == 0) {
                appendEscape(out, c);
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                appendEscape(out, c);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++at;
    }
    out.push_back('"');
    return out;
}

std::string jsonStringOrNull(std::string_view text) { return text.empty() ? "null" : jsonString(text); }

std::string jsonNumber(std::int64_t value) { return std::to_string(value); }

std::string jsonSeconds(std::int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%03d", milliseconds / 1000, static_cast<int>(milliseconds % 1000));
    return text;
}

void jsonAdd(JsonObject& object, std::string_view key, std::string_view value) {
    if (!object.members.empty()) object.members.push_back(',');
    object.members += jsonString(key);
    object.members.push_back(':');
    object.members += value;
}

std::string jsonText(const JsonObject& object) { return "{" + object.members + "}"; }

std::string jsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index != 0) out.push_back(',');
        out += values[index];
    }
    out.push_back(']');
    return out;
}

std::string utcTimestamp(std::int64_t milliseconds) {
    std::int64_t days = milliseconds / 86400000;
    std::int64_t rest = milliseconds % 86400000;
    // -1 ms divides into day 0 and rest -1; borrowing a day makes that 86399999 ms into day -1,
    // 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    const auto inDay = static_cast<unsigned>(rest);
    char text[40];
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, inDay / 3600000,
                  inDay / 60000 % 60, inDay / 1000 % 60, inDay % 1000);
    return text;
}

}  // namespace vup
