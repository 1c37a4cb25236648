#include "control/report_result.h"

#include "control/options.h"
#include "seam/console.h"

namespace vup {

void reportResult(ResultCode code) {
    consoleWrite(resultMessageText(code));
    if (code == UserAborted) showUsage();
}

}  // namespace vup
