// vup --check on Windows: a COM port cannot be looked at without opening
// it, and opening it raises DTR, so nothing is looked at here yet.
#include "platform/platform.h"

namespace vup {

std::vector<HostFinding> hostCheckFindings(const DownloadSettings&) {
    return {HostFinding{HostFindingLevel::note, "device", "not looked at on this system: only opening shows it"}};
}

}  // namespace vup
