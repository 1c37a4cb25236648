/*
 * Wraps a word in single quotes for sh; a'b becomes 'a'\''b', closing and reopening around each
 * quote.
 */
#include "shell_quote.h"

namespace vup::sim {

std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

}  // namespace vup::sim
