// The answers a Linux user expects from any command: --help, -h and
// --version. They stand beside the slash options, which scripts rely on
// and which keep their meaning unchanged.
#pragma once

#include <string>

namespace vup {

// "vup 1.0.0": the version the build was made from.
std::string versionText();

// What the program does, every option, the exit codes and where to read more.
std::string helpText();

// When one of the arguments is exactly --help, -h or --version, prints its
// answer on standard output, sets `exitCode` to 0 and returns true; the
// first such argument decides. Any other command line returns false.
bool answerHelpOrVersion(int argumentCount, char** arguments, int& exitCode);

}  // namespace vup
