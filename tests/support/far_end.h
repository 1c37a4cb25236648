// The far end of the virtual-time line: the simulated modem or a scripted
// peer. The line calls it only from the main line, in virtual time.
#pragma once

#include <cstdint>
#include <limits>

namespace vup::test {

using SimTime = std::int64_t;  // nanoseconds of virtual time
inline constexpr SimTime simNever = std::numeric_limits<SimTime>::max();

class FarEnd {
public:
    virtual ~FarEnd() = default;
    // A byte from the PC has arrived whole at `now`, framed at `pcBaud`.
    virtual void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) = 0;
    // Time has reached `now`.
    virtual void advance(SimTime now) = 0;
    // The earliest time at which the far end acts by itself (simNever: not at all).
    virtual SimTime nextEventTime() const = 0;
    // The line towards the PC is free at `now`: the next byte to send, if
    // one is due, with the rate it is framed at.
    virtual bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) = 0;
};

}  // namespace vup::test
