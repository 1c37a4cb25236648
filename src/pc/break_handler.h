// The terminal's interrupt key (Ctrl-C, and Ctrl-Break where a terminal maps
// it) must not end a run half way through a flash: from the first step of
// the run to its last the program ignores it, apart from throwing away the
// keys typed ahead.
#pragma once

namespace vup {

// Takes over SIGINT for the rest of the run.
void installBreakHandler();
// Gives SIGINT its default effect again (just before the program exits).
void removeBreakHandler();

}  // namespace vup
