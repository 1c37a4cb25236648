#include "program_state.h"

#include <algorithm>
#include <vector>

#include "control/result_codes.h"
#include "control/settings.h"
#include "pc/console.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"

namespace vup::test {

namespace {

// A function-local list: resets may be added from static initialisers of
// other files, in any order.
std::vector<void (*)()>& addedResets() {
    static std::vector<void (*)()> resets;
    return resets;
}

}  // namespace

void resetProgramState() {
    // The driver first: it removes itself if still installed, and its
    // backend may read the settings.
    serialResetDriver();
    resetSettings();
    resetTimers();
    consoleResetForTest();
    currentResult = Proceed;
    for (void (*reset)() : addedResets()) reset();
}

void addProgramStateReset(void (*reset)()) {
    std::vector<void (*)()>& resets = addedResets();
    if (reset != nullptr && std::find(resets.begin(), resets.end(), reset) == resets.end()) resets.push_back(reset);
}

}  // namespace vup::test
