// What the fuzz targets share: reading a fuzzer's input as fields, failing
// loudly when a rule of the program is broken, and a private working
// directory (the program reads "vel.cfg" from the current one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vup::fuzz {

// Reads fields off the front of the input; past its end every field is 0,
// so any input decodes to something.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }
    std::size_t remaining() const { return size - position; }
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    // Three bytes, little-endian.
    std::uint32_t word24() {
        const std::uint32_t low = byte();
        const std::uint32_t middle = byte();
        return low | middle << 8 | static_cast<std::uint32_t>(byte()) << 16;
    }
    std::string_view rest() {
        const std::string_view text(reinterpret_cast<const char*>(data) + position, size - position);
        position = size;
        return text;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// A broken rule: says which, then aborts, so the fuzzer keeps the input
// and a replay fails.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void check(bool holds, const char* rule) {
    if (!holds) fail("%s", rule);
}

// While one lives, the working directory is a private one, made empty at
// the first use and removed at exit; the fuzzer's own paths stay relative
// to the directory it was started in.
class InScratchDirectory {
public:
    InScratchDirectory();
    ~InScratchDirectory();
    InScratchDirectory(const InScratchDirectory&) = delete;
    InScratchDirectory& operator=(const InScratchDirectory&) = delete;

private:
    int startDirectory;
};

}  // namespace vup::fuzz
