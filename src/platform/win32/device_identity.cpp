
#include <vector>

#include "common/settings.h"
#include "seam/device_facts.h"
// Windows keeps its adapters' ids in the registry's device tree, which this
// backend does not read yet: the device is known by its name alone.

namespace vup {

SerialDeviceIdentity serialDeviceIdentify(const DownloadSettings& settings) {
    SerialDeviceIdentity identity;
    if (settings.devicePath != nullptr) identity.path = settings.devicePath;
    return identity;
}

std::vector<SerialDeviceIdentity> serialDeviceTwins(const SerialDeviceIdentity&) { return {}; }

}  // namespace vup
