/*
 * Percent-escapes a word byte by byte and reverses it; because '%' is escaped too, decoding an
 * encoded word gives back the same bytes.
 */
#include "trace/trace_words.h"

#include <cstdio>

#include "trace/trace_fields.h"

namespace vup::trace {

std::string encodeWord(std::string_view word) {
    std::string out;
    for (const char c : word) {
        // Where char is signed, bytes from 80h up would be negative and pass the <= 0x20 test.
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

bool decodeWord(std::string_view word, std::string& out) {
    out.clear();
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '%') {
            out.push_back(word[at]);
            continue;
        }
        // For "%4", at is 0 and 2 >= 2 refuses it; "%41" passes.
        if (at + 2 >= word.size()) return false;
        const int high = hexDigit(word[at + 1]);
        const int low = hexDigit(word[at + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    return true;
}

}  // namespace vup::trace
