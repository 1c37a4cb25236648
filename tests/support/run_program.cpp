/*
 * Turns a list of strings into argc and argv for runDownloader.
 */
#include "support/run_program.h"

#include "control/downloader.h"

namespace vup::test {

int runProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "vup");
    std::vector<char*> pointers;
    // Taken after the insert, which may move the strings.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return runDownloader(static_cast<int>(arguments.size()), pointers.data());
}

}  // namespace vup::test
