// The simulated modem as the swarm plays it: the reference modem with its
// schedule's faults, plus what only the line can do (XOFF and XON at a
// given stream byte, the PC held up at one, the device going away at a
// given moment), and a watch on the run's bound.
#pragma once

#include "modem_far_end.h"
#include "support/swarm_schedule.h"

namespace vup::test {

class SwarmModem : public ModemFarEnd {
public:
    explicit SwarmModem(const SwarmSchedule& schedule);

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override;
    void advance(SimTime now) override;
    SimTime nextEventTime() const override;

    // When the device went away (-1: it did not), and whether the PC had
    // the modem's confirmation of the whole download by then.
    SimTime lostAt = -1;
    bool confirmedBeforeLoss = false;
    // The run went past its bound; the device was then taken away to end it.
    bool overran = false;

private:
    void follow(SimTime now);
    void addNoise(SimTime when, std::uint8_t byte);

    const SwarmSchedule& schedule;
    std::vector<bool> injected;
    std::vector<bool> stalled;
    bool changedOnceLoaderIn = false;
};

}  // namespace vup::test
