#include "program_state.h"

#include "control/run.h"
#include "platform/platform.h"

namespace vup::test {

void resetProgramState() {
    resetRunState();
    consoleResetForTest();
}

}  // namespace vup::test
