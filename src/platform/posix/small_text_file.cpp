/*
 * Reads at most one buffer's worth of the first line and strips its end; `line` is left untouched
 * unless the read succeeded.
 */
#include "platform/posix/small_text_file.h"

#include <cstdio>

namespace vup {

bool readFirstLine(const std::string& path, std::string& line, std::string_view trailing) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    char buffer[256];
    const bool got = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    if (!got) return false;
    line = buffer;
    while (!line.empty() && trailing.find(line.back()) != std::string_view::npos) line.pop_back();
    return true;
}

}  // namespace vup
