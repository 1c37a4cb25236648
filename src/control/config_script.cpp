// Placeholder until the script runner lands.
#include "control/config_script.h"

namespace vup {

void runConfigScript() {}

}  // namespace vup
