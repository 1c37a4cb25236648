#include "modem_far_end.h"

#include <type_traits>

#include "virtual_line.h"

namespace vup::test {

static_assert(std::is_same_v<SimTime, vupsim::SimTime> && simNever == vupsim::never,
              "the line and the modem count time alike");

ModemFarEnd::ModemFarEnd(const vupsim::ModemConfig& config, SimTime now) { vupsim::modemInit(modem, config, now); }

void ModemFarEnd::receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) {
    vupsim::modemReceive(modem, byte, pcBaud, now);
    followLineCut();
}

void ModemFarEnd::advance(SimTime now) {
    vupsim::modemAdvance(modem, now);
    followLineCut();
}

SimTime ModemFarEnd::nextEventTime() const { return vupsim::modemNextEventTime(modem); }

bool ModemFarEnd::takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) {
    const bool taken = vupsim::modemTakeOutput(modem, now, byte, baud);
    followLineCut();
    return taken;
}

void ModemFarEnd::followLineCut() {
    if (vupsim::modemLineCut(modem) && !lineIsCut()) lineCut();
}

}  // namespace vup::test
