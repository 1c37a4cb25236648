// Placeholder until the confirmation and information screen land.
#include "control/screens.h"

namespace vup {

ResultCode confirmSettings() { return StartDownload; }
void showInfoScreen() {}

}  // namespace vup
