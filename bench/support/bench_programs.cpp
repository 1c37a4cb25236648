/*
 * Finds the running benchmark through /proc, works out from its place in the build tree where vup
 * and the simulator lie, and lets the command line replace either path.
 */
#include "support/bench_programs.h"

#include <unistd.h>

#include <string_view>

namespace vup::bench {

namespace {

std::string selfPath() {
    char path[4096];
    // One byte of the buffer is kept back, because readlink() does not end the path with a NUL.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    return path;
}

// <build>/bench/<benchmark>: <build>.
std::string buildDirectory(const std::string& self) {
    const std::string bench = self.substr(0, self.rfind('/'));
    return bench.substr(0, bench.rfind('/'));
}

}  // namespace

BenchPrograms builtPrograms() {
    BenchPrograms programs;
    programs.self = selfPath();
    const std::string build = buildDirectory(programs.self);
    programs.vup = build + "/src/vup";
    programs.sim = build + "/tools/modem/vup-modem-sim";
    return programs;
}

bool takeProgramOption(int argumentCount, char** arguments, int& index, BenchPrograms& programs) {
    // An option with no word after it is not taken; the caller then handles it like any other
    // argument.
    if (index + 1 >= argumentCount) return false;
    const std::string_view argument = arguments[index];
    std::string* path = argument == "--vup" ? &programs.vup : argument == "--sim" ? &programs.sim : nullptr;
    if (path == nullptr) return false;
    *path = arguments[++index];
    return true;
}

bool knownRate(long rate) { return rate == 9600 || rate == 19200 || rate == 38400 || rate == 57600 || rate == 115200; }

}  // namespace vup::bench
