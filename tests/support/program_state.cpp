#include "program_state.h"
#include "seam/test_hooks.h"

#include "control/downloader.h"
#ifndef _WIN32
#include "platform/posix/device_identity.h"
#endif

namespace vup::test {

void resetProgramState() {
#ifndef _WIN32
    // In process, the run never names this machine's own devices (nor asks
    // its ModemManager about them): tests that want a device hand in a tree.
    static const DeviceIdentityRoots noDevices{"/nonexistent/sys", "/nonexistent/dev"};
    useDeviceIdentityRoots(&noDevices);
#endif
    resetRunState();
    consoleResetForTest();
}

}  // namespace vup::test
