
#include "seam/device_facts.h"
// ModemManager is a Linux service: there is nothing to hold off here.

namespace vup {

namespace {

ModemManagerAnswer noModemManager() {
    ModemManagerAnswer answer;
    answer.state = ModemManagerState::noBus;
    answer.detail = "not on this system";
    return answer;
}

}  // namespace

ModemManagerAnswer modemManagerInhibit(const SerialDeviceIdentity&) { return noModemManager(); }
void modemManagerRelease() {}
bool modemManagerHolding() { return false; }
ModemManagerAnswer modemManagerLook(const SerialDeviceIdentity&) { return noModemManager(); }

}  // namespace vup
