// The start-up check of the embedded modem code: how long validateImage()
// takes, the CRC over the whole 319,914-byte stream, bit by bit.
#include <time.h>

#include <cstdio>

#include "image/image_check.h"

namespace {

double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main() {
    constexpr int runs = 50;
    bool valid = vup::validateImage();  // warms the caches once
    double fastest = 1e9;
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        const double started = secondsNow();
        valid = vup::validateImage() && valid;
        const double took = secondsNow() - started;
        total += took;
        if (took < fastest) fastest = took;
    }
    const double mean = total / runs;
    std::printf("image_check_bench: validateImage over the modem-code stream, %d runs\n", runs);
    std::printf("  %-34s: %s\n", "result", valid ? "valid" : "INVALID");
    std::printf("  %-34s: %.3f ms mean, %.3f ms fastest   target < 1 ms: %s\n", "validateImage", mean * 1e3,
                fastest * 1e3, mean < 1e-3 ? "met" : "NOT MET");
    return valid && mean < 1e-3 ? 0 : 1;
}
