/*
 * Parses one line of JSON by recursive descent, in a single pass without backing up. A Reader
 * holds the text and a position that the read functions share and advance; each returns false at
 * the first error, and that false travels straight up to parseJsonObject. Only the outermost
 * object stores its values; nested ones go through the same functions with nowhere to store them,
 * so their syntax is still checked.
 */
#include "json_line.h"

#include <cstdlib>

namespace vup::batch {

namespace {

// Deep enough for any event; a deeper value is refused rather than
// followed down a stack that a hostile line could exhaust.
constexpr int maxDepth = 32;

// A cursor over text it does not own, so the line must outlive it. `at` never passes the end of
// the text, which word() relies on: substr throws for a start beyond it.
struct Reader {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at >= text.size(); }
    // The '\0' at the end matches no character the parser looks for, so callers need no separate
    // test for the end.
    char peek() const { return done() ? '\0' : text[at]; }
    void skipSpace() {
        while (!done() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    }
    // Skips white space first, and leaves it skipped even when the wanted character is not there.
    bool take(char wanted) {
        skipSpace();
        if (peek() != wanted) return false;
        ++at;
        return true;
    }
    // Does not look at what follows the word: in "truex" the word matches, and the x is refused
    // when the caller then expects a comma or a closing bracket.
    bool word(std::string_view wanted) {
        if (text.substr(at, wanted.size()) != wanted) return false;
        at += wanted.size();
        return true;
    }
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the code point as one to four bytes, the lead byte telling how many: 0xE9 becomes C3 A9,
// and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool readHex4(Reader& in, unsigned& code) {
    // Checked once for all four digits, so the loop can index without testing for the end.
    if (in.at + 4 > in.text.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(in.text[in.at++]);
        if (digit < 0) return false;
        code = code * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

bool readString(Reader& in, std::string& out) {
    if (!in.take('"')) return false;
    out.clear();
    while (!in.done()) {
        const char c = in.text[in.at++];
        if (c == '"') return true;
        // JSON wants control characters escaped. Without the cast, bytes from 0x80 up would be
        // negative where char is signed, and UTF-8 text would be refused here.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (in.done()) return false;
        const char escaped = in.text[in.at++];
        switch (escaped) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            unsigned code = 0;
            if (!readHex4(in, code)) return false;
            // Characters above 0xFFFF come as two escapes, a high and a low surrogate: D83D and
            // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A second escape that is not a
            // low surrogate fails the whole string.
            if (code >= 0xD800 && code < 0xDC00 && in.word("\\u")) {
                unsigned low = 0;
                if (!readHex4(in, low) || low < 0xDC00 || low >= 0xE000) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, code);
            break;
        }
        default: return false;
        }
    }
    // The text ended before the closing quote.
    return false;
}

// Walks over the number to check its form, then converts it. A point or an exponent needs a digit
// after it, so "1." and "1e" are refused.
bool readNumber(Reader& in, double& number) {
    const std::size_t start = in.at;
    if (in.peek() == '-') ++in.at;
    if (in.peek() < '0' || in.peek() > '9') return false;
    while (in.peek() >= '0' && in.peek() <= '9') ++in.at;
    if (in.peek() == '.') {
        ++in.at;
        if (in.peek() < '0' || in.peek() > '9') return false;
        while (in.peek() >= '0' && in.peek() <= '9') ++in.at;
    }
    if (in.peek() == 'e' || in.peek() == 'E') {
        ++in.at;
        if (in.peek() == '+' || in.peek() == '-') ++in.at;
        if (in.peek() < '0' || in.peek() > '9') return false;
        while (in.peek() >= '0' && in.peek() <= '9') ++in.at;
    }
    // strtod needs a terminated string, which a string_view does not promise, hence the copy. A
    // value too large for a double comes back as infinity.
    const std::string digits(in.text.substr(start, in.at - start));
    number = std::strtod(digits.c_str(), nullptr);
    return true;
}

// Declared ahead because values, objects and arrays read each other.
bool readValue(Reader& in, JsonValue& value, int depth);

// Starts just after the opening brace. With a null `object` the members are read and dropped.
bool readObjectBody(Reader& in, JsonObject* object, int depth) {
    if (in.take('}')) return true;
    for (;;) {
        std::string key;
        in.skipSpace();
        if (!readString(in, key) || !in.take(':')) return false;
        JsonValue value;
        if (!readValue(in, value, depth)) return false;
        // A key that occurs twice keeps its last value. After a comma the loop demands another
        // key, so a trailing comma is refused.
        if (object != nullptr) (*object)[key] = std::move(value);
        if (in.take('}')) return true;
        if (!in.take(',')) return false;
    }
}

bool readArrayBody(Reader& in, int depth) {
    if (in.take(']')) return true;
    for (;;) {
        JsonValue ignored;
        if (!readValue(in, ignored, depth)) return false;
        if (in.take(']')) return true;
        if (!in.take(',')) return false;
    }
}

bool readValue(Reader& in, JsonValue& value, int depth) {
    in.skipSpace();
    const char c = in.peek();
    if (c == '"') {
        value.kind = JsonValue::Kind::string;
        return readString(in, value.text);
    }
    if (c == '{' || c == '[') {
        // The outermost object is level 1, so 31 more levels may open inside it; the next one is
        // refused.
        if (depth >= maxDepth) return false;
        ++in.at;
        value.kind = JsonValue::Kind::nested;
        return c == '{' ? readObjectBody(in, nullptr, depth + 1) : readArrayBody(in, depth + 1);
    }
    if (in.word("true")) {
        value.kind = JsonValue::Kind::boolean;
        value.number = 1;
        return true;
    }
    if (in.word("false")) {
        value.kind = JsonValue::Kind::boolean;
        value.number = 0;
        return true;
    }
    if (in.word("null")) {
        value.kind = JsonValue::Kind::null;
        return true;
    }
    // Whatever is left must be a number; readNumber refuses other characters and the end of the
    // text.
    value.kind = JsonValue::Kind::number;
    return readNumber(in, value.number);
}

}  // namespace

// On false, `object` may still hold the keys read before the error, so it should not be used.
bool parseJsonObject(std::string_view line, JsonObject& object) {
    object.clear();
    Reader in{line};
    if (!in.take('{')) return false;
    if (!readObjectBody(in, &object, 1)) return false;
    in.skipSpace();
    return in.done();
}

}  // namespace vup::batch
