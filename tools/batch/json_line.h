// One line of JSON Lines read as a flat object: the values vup-batch reads
// are strings, numbers, booleans and null at the top level. Nested values
// are checked and skipped, so that keys added later cost nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vup::batch {

struct JsonValue {
    enum class Kind { string, number, boolean, null, nested };
    Kind kind = Kind::null;
    std::string text;   // a string's content, unescaped
    double number = 0;  // a number, or 1/0 for true/false
};

using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// False unless `line` is one whole JSON object (surrounding white space
// allowed); `object` then holds its top-level keys.
bool parseJsonObject(std::string_view line, JsonObject& object);

}  // namespace vup::batch
