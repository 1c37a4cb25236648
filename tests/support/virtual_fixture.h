// One test case's world in virtual time.
//
//   #include "support/virtual_fixture.h"
//
//   ScriptedPeer peer;                      // or a ModemFarEnd
//   VirtualFixture fixture(peer);           // program state as at start, virtual backend, console captured
//   ASSERT_TRUE(fixture.install());         // serialInstall(): the line and the tick start (skip it when
//                                           // the code under test installs the driver itself)
//   serialPutByte(0x41);
//   fixture.runUntil([] { return serialTxWaiting() == 0; }, 10 * millisecondNs);
//   const std::int64_t mark = fixture.ticks();
//   fixture.runTicks(3);                    // fixture.ticksSince(mark) == 3
//   EXPECT_EQ(fixture.output(), "...");
//
// Construction resets all program-wide state (resetProgramState) and the line, with
// virtual time at 0. Destruction removes the driver, gives the console back
// and detaches the far end. One fixture at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "far_end.h"
#include "program_state.h"
#include "virtual_line.h"

namespace vup::test {

inline constexpr SimTime runLimitNs = 3600 * secondNs;

class VirtualFixture {
public:
    VirtualFixture();
    explicit VirtualFixture(FarEnd& farEnd);
    ~VirtualFixture();
    VirtualFixture(const VirtualFixture&) = delete;
    VirtualFixture& operator=(const VirtualFixture&) = delete;

    bool install();
    void remove();

    SimTime now() const { return lineNow(); }
    std::int64_t ticks() const { return lineTicks(); }
    std::int64_t ticksSince(std::int64_t mark) const { return lineTicks() - mark; }

    // Waits (platformWait) until `done` holds, true, or until the clock is
    // at `deadline` exactly, false. Without a deadline it gives up after an
    // hour of virtual time (runLimitNs), so that a wait that never ends
    // fails the test instead of hanging it. Also false when nothing is
    // installed and `done` does not hold: time cannot move then.
    bool runUntil(const std::function<bool()>& done, SimTime deadline = simNever);
    // The clock is at `when` exactly afterwards (unless it was past it).
    void runUntilTime(SimTime when);
    void runFor(SimTime duration) { runUntilTime(now() + duration); }
    // Until `count` more ticks have come; the clock is at the last of them.
    void runTicks(std::int64_t count);

    const std::string& output() const { return captured; }
    void clearOutput() { captured.clear(); }

private:
    std::string captured;
};

}  // namespace vup::test
