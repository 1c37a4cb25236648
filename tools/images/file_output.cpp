/*
 * Reads and writes whole files, reporting faults as text that starts with the path. A write fills
 * a ".partial" file and renames it over the target, so a failure before the rename leaves the
 * earlier file in place.
 */
#include "file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vup::images {

std::string writeWholeFile(const std::string& path, std::string_view content) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return path + ": cannot write: " + std::strerror(errno);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffer, so a late failure such as a full disk shows up before the
        // rename.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return path + ": cannot write";
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept before the remove, which may change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return path + ": cannot write: " + reason;
    }
    return {};
}

std::string readWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot open: " + std::strerror(errno);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return path + ": cannot read";
    return {};
}

}  // namespace vup::images
