/*
 * Hands each call of the line to the simulated modem's functions and keeps the line's cut state in
 * step with the modem's. Every call that can change the model is followed by a check for the cut.
 */
#include "modem_far_end.h"

#include "virtual_line.h"

namespace vup::test {

ModemFarEnd::ModemFarEnd(const vup::sim::ModemConfig& config, SimTime now) { vup::sim::modemInit(modem, config, now); }

void ModemFarEnd::receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) {
    vup::sim::modemReceive(modem, byte, pcBaud, now);
    followLineCut();
}

void ModemFarEnd::advance(SimTime now) {
    vup::sim::modemAdvance(modem, now);
    followLineCut();
}

SimTime ModemFarEnd::nextEventTime() const { return vup::sim::modemNextEventTime(modem); }

bool ModemFarEnd::takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) {
    const bool taken = vup::sim::modemTakeOutput(modem, now, byte, baud);
    followLineCut();
    return taken;
}

void ModemFarEnd::followLineCut() {
    // The lineIsCut() test keeps later calls from cutting the line a second time.
    if (vup::sim::modemLineCut(modem) && !lineIsCut()) lineCut();
}

}  // namespace vup::test
