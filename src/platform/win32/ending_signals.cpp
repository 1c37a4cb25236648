// The console events that end a session (the window closed, log-off,
// shut-down) cannot be refused, and Ctrl-C and Ctrl-Break are the break
// handler's: nothing from outside that would end the program can be held
// on this platform, so nothing is ever noted.
#include <string>

#include "seam/interruptions.h"


namespace vup {

void holdEndingSignals() {}
std::string heldEndingSignals() { return std::string(); }
void releaseEndingSignals() {}

}  // namespace vup
