// Everything the program keeps program-wide, put back as at program start,
// so that one test case cannot leak into the next.
#pragma once

namespace vup::test {

// Settings, driver rings and flags, timers, console redirection and
// currentResult, then every reset added below, in the order added.
void resetProgramState();

// Adds a module's own reset (flags that a module keeps for the whole run).
// Adding the same function twice keeps one.
void addProgramStateReset(void (*reset)());

// Adds a reset from a static initialiser:
//   static const vup::test::ProgramStateReset handshakeFlags{resetHandshakeFlags};
// Put it in the test program's own source or in a file of the support
// library that the program uses otherwise: the linker leaves out objects of
// a static library that nothing refers to.
struct ProgramStateReset {
    explicit ProgramStateReset(void (*reset)()) { addProgramStateReset(reset); }
};

}  // namespace vup::test
