/*
 * Cuts a trace line into words and reads the numbers in them, refusing whatever does not match the
 * expected form exactly. The views that words returns point into the caller's text, which must
 * outlive them, while restAfter copies. parseTime reads both its halves through parseUnsigned.
 */
#include "trace/trace_fields.h"

#include "common/hex_text.h"

namespace vup::trace {

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t begin = at;
        while (at < text.size() && text[at] != ' ') ++at;
        // Trailing spaces leave `at` equal to `begin`, and no empty word is made of them.
        if (at > begin) result.push_back(text.substr(begin, at - begin));
    }
    return result;
}

bool parseHexByte(std::string_view word, std::uint8_t& byte) {
    if (word.size() != 2 || hexDigitValue(word[0]) < 0 || hexDigitValue(word[1]) < 0) return false;
    byte = static_cast<std::uint8_t>(hexDigitValue(word[0]) * 16 + hexDigitValue(word[1]));
    return true;
}

bool parseUnsigned(std::string_view word, std::uint64_t limit, std::uint64_t& value) {
    // Nineteen digits cannot overflow 64 bits.
    if (word.empty() || word.size() > 19) return false;
    // Written before all checks are done: "12x" fails with 12 left here, so the value counts only
    // on true.
    value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= limit;
}

bool parseTime(std::string_view word, std::int64_t& timeUs) {
    const std::size_t dot = word.find('.');
    if (dot == std::string_view::npos || word.size() - dot - 1 != 6) return false;
    std::uint64_t seconds = 0;
    std::uint64_t micros = 0;
    if (!parseUnsigned(word.substr(0, dot), 100'000'000, seconds) ||
        !parseUnsigned(word.substr(dot + 1), 999999, micros)) {
        return false;
    }
    // "12.000345" gives 12000345; the limit on seconds keeps the product far inside 64 bits.
    timeUs = static_cast<std::int64_t>(seconds * 1000000 + micros);
    return true;
}

std::string restAfter(std::string_view line, std::size_t skip) {
    std::size_t at = 0;
    for (std::size_t word = 0; word < skip; ++word) {
        while (at < line.size() && line[at] == ' ') ++at;
        while (at < line.size() && line[at] != ' ') ++at;
    }
    // Only one space is the separator; any further ones belong to the text and are kept.
    if (at < line.size() && line[at] == ' ') ++at;
    return std::string(line.substr(at));
}

}  // namespace vup::trace
