// The far end of the virtual-time line: the simulated modem or a scripted
// peer. The line calls it only from the main line, in virtual time, from
// inside platformWait(); virtual time starts at 0 when the line is reset.
#pragma once

#include <cstdint>

#include "sim_time.h"

namespace vup::test {

// Virtual time is counted as the simulated modem counts it.
using vup::sim::SimTime;
inline constexpr SimTime simNever = vup::sim::never;

inline constexpr SimTime microsecondNs = vup::sim::microsecond;
inline constexpr SimTime millisecondNs = vup::sim::millisecond;
inline constexpr SimTime secondNs = vup::sim::second;

class FarEnd {
public:
    virtual ~FarEnd() = default;
    // A byte from the PC has arrived whole at `now`, framed at `pcBaud`.
    // Whether the far end hears it as sent or as a framing error (FFh) is
    // its own business: it knows the rate it listens at.
    virtual void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) = 0;
    // Time has reached `now`. Called when nextEventTime() has come.
    virtual void advance(SimTime now) = 0;
    // The earliest time at which the far end acts by itself (simNever: not
    // at all). A byte due while the line towards the PC is busy is no event
    // of its own: the line asks takeOutput() again as soon as it is free.
    virtual SimTime nextEventTime() const = 0;
    // The line towards the PC is free at `now`: the next byte to send, if
    // one is due, with the rate it is framed at.
    virtual bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) = 0;
};

}  // namespace vup::test
