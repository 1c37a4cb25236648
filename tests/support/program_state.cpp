#include "program_state.h"

#include "control/run.h"
#include "pc/console.h"

namespace vup::test {

void resetProgramState() {
    resetRunState();
    consoleResetForTest();
}

}  // namespace vup::test
