// One line of a conversation trace, written and read the same way by the
// downloader (VUP_TRACE) and by the simulated modem (--trace, --replay).
// The format is described for people in tools/modem/TRACE.md; this file is
// its one implementation. Plain text, one record a line:
//
//     SECONDS.MICROS WHAT [ARGUMENTS...]
//
// after a first line that names the format and its version. Lines that
// begin with '#' are comments. Header-only so that the simulator can use it
// without linking the downloader's libraries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vuptrace {

inline constexpr int formatVersion = 1;
inline constexpr std::string_view formatMagic = "# vup-trace ";  // followed by the version

enum class RecordKind : std::uint8_t {
    start,     // text: the writer ("vup" or "vup-modem-sim"), then its arguments
    rate,      // the writer's line rate changed to `rate`
    toModem,   // "pc>modem": a byte from the PC
    toPc,      // "modem>pc": a byte from the modem
    lineLost,  // the line went away under the writer (text: why)
    lineCut,   // the simulated modem closed the line
    event,     // a simulated modem's event (text: "NAME: details")
    note,      // free text
    gap,       // `count` records are missing here: the trace is incomplete
    end,       // the writer stopped; `exitCode` when it has one (else -1)
};

struct Record {
    std::int64_t timeUs = 0;
    RecordKind kind = RecordKind::note;
    std::uint8_t byte = 0;
    std::uint32_t rate = 0;
    // Byte records. What the receiving end made of the byte, where that
    // differs from what was sent, and how the downloader took it.
    bool hasHeardAs = false;  // pc>modem: the modem heard `heardAs` (another rate)
    std::uint8_t heardAs = 0;
    bool hasWrittenAs = false;  // modem>pc: the PC was given `writtenAs` (another rate)
    std::uint8_t writtenAs = 0;
    bool xon = false;  // modem>pc: taken as flow control by the downloader
    bool xoff = false;
    bool dropped = false;      // modem>pc: the downloader's receive ring was full
    bool undelivered = false;  // modem>pc: nobody read the line
    std::uint64_t count = 0;   // gap
    int exitCode = -1;         // end
    std::string text;          // start, lineLost, event, note
};

inline std::string formatHeaderLine() { return std::string(formatMagic) + std::to_string(formatVersion); }

// Arguments travel one per word: space, '%' and control bytes as %XX.
inline std::string encodeWord(std::string_view word) {
    std::string out;
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == '%' || u == 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline bool decodeWord(std::string_view word, std::string& out) {
    out.clear();
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '%') {
            out.push_back(word[at]);
            continue;
        }
        if (at + 2 >= word.size()) return false;
        const int high = hexDigit(word[at + 1]);
        const int low = hexDigit(word[at + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    return true;
}

inline const char* kindWord(RecordKind kind) {
    switch (kind) {
    case RecordKind::start: return "start";
    case RecordKind::rate: return "rate";
    case RecordKind::toModem: return "pc>modem";
    case RecordKind::toPc: return "modem>pc";
    case RecordKind::lineLost: return "line-lost";
    case RecordKind::lineCut: return "line-cut";
    case RecordKind::event: return "event";
    case RecordKind::note: return "note";
    case RecordKind::gap: return "gap";
    case RecordKind::end: return "end";
    }
    return "note";
}

// The record as one line, without its newline. Texts are written as they
// are, with line breaks turned into spaces so that a record stays one line.
inline std::string formatRecord(const Record& record) {
    char buffer[96];
    const std::int64_t time = record.timeUs < 0 ? 0 : record.timeUs;
    std::snprintf(buffer, sizeof buffer, "%4lld.%06lld %s", static_cast<long long>(time / 1000000),
                  static_cast<long long>(time % 1000000), kindWord(record.kind));
    std::string line = buffer;
    auto add = [&line](const char* format, unsigned value) {
        char part[32];
        std::snprintf(part, sizeof part, format, value);
        line += part;
    };
    switch (record.kind) {
    case RecordKind::rate: add(" %u", record.rate); break;
    case RecordKind::toModem:
    case RecordKind::toPc:
        add(" %02X", record.byte);
        add(" @%u", record.rate);
        if (record.hasHeardAs) add(" heard as %02X", record.heardAs);
        if (record.hasWrittenAs) add(" written as %02X", record.writtenAs);
        if (record.xon) line += " xon";
        if (record.xoff) line += " xoff";
        if (record.dropped) line += " dropped";
        if (record.undelivered) line += " undelivered";
        break;
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
    case RecordKind::gap:
        line += ' ';
        line += std::to_string(record.count);
        break;
    case RecordKind::end:
        if (record.exitCode >= 0) {
            line += " exit ";
            line += std::to_string(record.exitCode);
        }
        break;
    case RecordKind::lineCut: break;
    case RecordKind::start:
    case RecordKind::lineLost:
    case RecordKind::event:
    case RecordKind::note:
        if (!record.text.empty()) {
            line.push_back(' ');
            for (const char c : record.text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
        }
        break;
    }
    return line;
}

namespace detail {

inline std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t begin = at;
        while (at < text.size() && text[at] != ' ') ++at;
        if (at > begin) result.push_back(text.substr(begin, at - begin));
    }
    return result;
}

inline bool parseHexByte(std::string_view word, std::uint8_t& byte) {
    if (word.size() != 2 || hexDigit(word[0]) < 0 || hexDigit(word[1]) < 0) return false;
    byte = static_cast<std::uint8_t>(hexDigit(word[0]) * 16 + hexDigit(word[1]));
    return true;
}

inline bool parseUnsigned(std::string_view word, std::uint64_t limit, std::uint64_t& value) {
    if (word.empty() || word.size() > 19) return false;
    value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= limit;
}

inline bool parseTime(std::string_view word, std::int64_t& timeUs) {
    const std::size_t dot = word.find('.');
    if (dot == std::string_view::npos || word.size() - dot - 1 != 6) return false;
    std::uint64_t seconds = 0;
    std::uint64_t micros = 0;
    if (!parseUnsigned(word.substr(0, dot), 100'000'000, seconds) ||
        !parseUnsigned(word.substr(dot + 1), 999999, micros)) {
        return false;
    }
    timeUs = static_cast<std::int64_t>(seconds * 1000000 + micros);
    return true;
}

// The rest of the line after the first `skip` words, as written.
inline std::string restAfter(std::string_view line, std::size_t skip) {
    std::size_t at = 0;
    for (std::size_t word = 0; word < skip; ++word) {
        while (at < line.size() && line[at] == ' ') ++at;
        while (at < line.size() && line[at] != ' ') ++at;
    }
    if (at < line.size() && line[at] == ' ') ++at;
    return std::string(line.substr(at));
}

}  // namespace detail

// The version named by a first line, or 0 when it is no trace's first line.
inline int parseHeaderLine(std::string_view line) {
    if (!line.starts_with(formatMagic)) return 0;
    std::uint64_t version = 0;
    if (!detail::parseUnsigned(line.substr(formatMagic.size()), 1000, version) || version == 0) return 0;
    return static_cast<int>(version);
}

// One record line (not a comment, not the first line). False with `error`
// saying what is wrong with it.
inline bool parseRecord(std::string_view line, Record& record, std::string& error) {
    using namespace detail;
    record = Record{};
    const std::vector<std::string_view> parts = words(line);
    if (parts.size() < 2) {
        error = "a record needs a time and a kind";
        return false;
    }
    if (!parseTime(parts[0], record.timeUs)) {
        error = "bad time '" + std::string(parts[0]) + "' (want SECONDS.MICROSECONDS, six decimals)";
        return false;
    }
    const std::string_view kind = parts[1];
    std::uint64_t number = 0;
    if (kind == "pc>modem" || kind == "modem>pc") {
        record.kind = kind == "pc>modem" ? RecordKind::toModem : RecordKind::toPc;
        if (parts.size() < 4 || !parseHexByte(parts[2], record.byte) || !parts[3].starts_with('@') ||
            !parseUnsigned(parts[3].substr(1), 10'000'000, number)) {
            error = "a byte record is 'TIME " + std::string(kind) + " HH @RATE'";
            return false;
        }
        record.rate = static_cast<std::uint32_t>(number);
        for (std::size_t at = 4; at < parts.size(); ++at) {
            const std::string_view word = parts[at];
            const bool toModem = record.kind == RecordKind::toModem;
            // "heard as HH" and "written as HH": two words and the byte.
            const bool asByte = at + 2 < parts.size() && parts[at + 1] == "as";
            if (toModem && word == "heard" && asByte && parseHexByte(parts[at + 2], record.heardAs)) {
                record.hasHeardAs = true;
                at += 2;
            } else if (!toModem && word == "written" && asByte && parseHexByte(parts[at + 2], record.writtenAs)) {
                record.hasWrittenAs = true;
                at += 2;
            } else if (!toModem && word == "xon") {
                record.xon = true;
            } else if (!toModem && word == "xoff") {
                record.xoff = true;
            } else if (!toModem && word == "dropped") {
                record.dropped = true;
            } else if (!toModem && word == "undelivered") {
                record.undelivered = true;
            } else {
                error = "unknown mark '" + std::string(word) + "' on a " + std::string(kind) + " record";
                return false;
            }
        }
        return true;
    }
    if (kind == "rate") {
        record.kind = RecordKind::rate;
        if (parts.size() != 3 || !parseUnsigned(parts[2], 10'000'000, number)) {
            error = "a rate record is 'TIME rate BITS-PER-SECOND'";
            return false;
        }
        record.rate = static_cast<std::uint32_t>(number);
        return true;
    }
    if (kind == "gap") {
        record.kind = RecordKind::gap;
        if (parts.size() != 3 || !parseUnsigned(parts[2], ~std::uint64_t{0} / 10, record.count)) {
            error = "a gap record is 'TIME gap COUNT'";
            return false;
        }
        return true;
    }
    if (kind == "end") {
        record.kind = RecordKind::end;
        if (parts.size() == 2) return true;
        if (parts.size() != 4 || parts[2] != "exit" || !parseUnsigned(parts[3], 255, number)) {
            error = "an end record is 'TIME end' or 'TIME end exit CODE'";
            return false;
        }
        record.exitCode = static_cast<int>(number);
        return true;
    }
    if (kind == "line-cut") {
        record.kind = RecordKind::lineCut;
        if (parts.size() != 2) {
            error = "a line-cut record has nothing after its kind";
            return false;
        }
        return true;
    }
    if (kind == "start" || kind == "line-lost" || kind == "event" || kind == "note") {
        record.kind = kind == "start"       ? RecordKind::start
                      : kind == "line-lost" ? RecordKind::lineLost
                      : kind == "event"     ? RecordKind::event
                                            : RecordKind::note;
        record.text = restAfter(line, 2);
        if (record.kind == RecordKind::start && record.text.empty()) {
            error = "a start record names its writer";
            return false;
        }
        return true;
    }
    error = "unknown record kind '" + std::string(kind) + "'";
    return false;
}

}  // namespace vuptrace
