
#include <vector>

#include "common/settings.h"
#include "seam/device_facts.h"
// vup --check on Windows: a COM port cannot be looked at without opening
// it, and opening it raises DTR, so nothing is looked at here yet.

namespace vup {

std::vector<HostFinding> hostCheckFindings(const DownloadSettings&) {
    return {HostFinding{HostFindingLevel::note, "device", "not looked at on this system: only opening shows it"}};
}

}  // namespace vup
