// API sketch, to be completed by the simulated-modem work.
//
// The reference modem as one piece of code driven by received bytes and by
// time. It knows the rate each byte was framed at on both ends.
#pragma once

#include <cstdint>
#include <limits>

namespace vupsim {

using SimTime = std::int64_t;  // nanoseconds
inline constexpr SimTime never = std::numeric_limits<SimTime>::max();

struct ModemConfig;  // every number of the reference modem as a default, every fault as a setting
struct ModemModel;   // the modem's whole state, including its flash

void modemInit(ModemModel& modem, const ModemConfig& config, SimTime now);
// A byte has arrived whole at `now`, framed by the sender at `senderBaud`.
void modemReceive(ModemModel& modem, std::uint8_t byte, std::uint32_t senderBaud, SimTime now);
// Time has reached `now`.
void modemAdvance(ModemModel& modem, SimTime now);
// The earliest time at which the modem acts by itself (never: not at all).
SimTime modemNextEventTime(const ModemModel& modem);
// The line towards the PC is free at `now`: the next byte due, framed at `baud`.
bool modemTakeOutput(ModemModel& modem, SimTime now, std::uint8_t& byte, std::uint32_t& baud);

}  // namespace vupsim
