/*
 * Percent-encodes a word so that splitting a line at spaces cannot break it, and decodes it again
 * byte for byte.
 */
#include "trace/trace_words.h"

#include "common/hex_text.h"

namespace vup::trace {

std::string encodeWord(std::string_view word) {
    std::string out;
    for (const char c : word) {
        // As a signed char, bytes from 0x80 up would be negative and pass for control bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == '%' || u == 0x7F) {
            out += '%';
            out += hexText(u, 2);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool decodeWord(std::string_view word, std::string& out) {
    out.clear();
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '%') {
            out.push_back(word[at]);
            continue;
        }
        // Both digits must lie inside the word: "a%4" is refused, with "a" already in `out`.
        if (at + 2 >= word.size()) return false;
        const int high = hexDigitValue(word[at + 1]);
        const int low = hexDigitValue(word[at + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    return true;
}

}  // namespace vup::trace
