// The programs a benchmark runs: itself (the simulator runs it in vup's place,
// to take vup's CPU time), and the vup and vup-modem-sim built beside it,
// unless its command line names others.
#pragma once

#include <string>

namespace vup::bench {

struct BenchPrograms {
    std::string self;
    std::string vup;
    std::string sim;
};

// The running benchmark and the programs of the build tree it lies in.
BenchPrograms builtPrograms();

// Takes "--vup PATH" or "--sim PATH" at arguments[index]: true when it was
// one of them, with index moved onto its path.
bool takeProgramOption(int argumentCount, char** arguments, int& index, BenchPrograms& programs);

// One of the rates vup knows: 9600 to 115200.
bool knownRate(long rate);

}  // namespace vup::bench
