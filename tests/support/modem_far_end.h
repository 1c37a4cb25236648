// The simulated modem as the far end of the virtual line.
//
//   vup::sim::ModemConfig config;            // the reference modem; set faults here
//   ModemFarEnd modem(config);
//   VirtualFixture fixture(modem);
//   ...
//   EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
//
// When the modem plays its line-cut fault, the adapter cuts the line
// (lineCut), so that the PC hears nothing more and its bytes vanish.
#pragma once

#include "far_end.h"
#include "modem_model.h"

namespace vup::test {

class ModemFarEnd : public FarEnd {
public:
    // Powered on at `now` (virtual time starts at 0 with each fixture).
    explicit ModemFarEnd(const vup::sim::ModemConfig& config = vup::sim::ModemConfig{}, SimTime now = 0);

    vup::sim::ModemModel& model() { return modem; }
    const vup::sim::ModemModel& model() const { return modem; }

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override;
    void advance(SimTime now) override;
    SimTime nextEventTime() const override;
    bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) override;

private:
    void followLineCut();

    vup::sim::ModemModel modem;
};

}  // namespace vup::test
