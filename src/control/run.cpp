// Placeholder until the run lands.
#include "control/run.h"

namespace vup {

int runDownloader(int, char**) { return 0; }

}  // namespace vup
