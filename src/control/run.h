// One run of the program, from its first step to its exit code.
#pragma once

namespace vup {

// The program's entry: parses the arguments, validates the image, confirms,
// downloads, plays the script, reports. Returns the exit code.
int runDownloader(int argumentCount, char** arguments);

}  // namespace vup
