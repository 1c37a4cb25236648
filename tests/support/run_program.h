// The whole program run in process, as the shell would start it, over
// whatever serial backend the test has set up.
#pragma once

#include <string>
#include <vector>

namespace vup::test {

// Runs the program with `arguments` (without the program's own name) and
// returns its exit code.
int runProgram(std::vector<std::string> arguments);

}  // namespace vup::test
