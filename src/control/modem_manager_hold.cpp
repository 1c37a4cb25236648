#include "control/modem_manager_hold.h"

#include "control/device_naming.h"

namespace vup {

void holdModemManagerOff(const SerialDeviceIdentity& device) {
    const ModemManagerAnswer answer = modemManagerInhibit(device);
    // No bus or no ModemManager: nothing probes the device, nothing to say.
    if (answer.state != ModemManagerState::refused) return;
    consoleErrorLine("vup: note: ModemManager did not agree to keep off " + printableText(device.path) + ": " +
                     printableText(answer.detail));
}

void letModemManagerBack() { modemManagerRelease(); }

}  // namespace vup
