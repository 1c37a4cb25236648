// ModemManager kept off the device from before the port is opened until
// after it is given back, where it runs and agrees; where it refuses, the
// run goes on and standard error says why.
#pragma once

#include "platform/platform.h"

namespace vup {

void holdModemManagerOff(const SerialDeviceIdentity& device);
void letModemManagerBack();

}  // namespace vup
