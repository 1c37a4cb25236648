// The two console interactions outside the download: the confirmation of
// the settings and the information screen of /VEL.
#pragma once

#include "common/result_codes.h"

namespace vup {

// Shows the settings and waits for Y (StartDownload) or N (UserAborted).
ResultCode confirmSettings();
// The title, version and credits screen; waits for a key, then gives the screen back.
void showInfoScreen();

}  // namespace vup
