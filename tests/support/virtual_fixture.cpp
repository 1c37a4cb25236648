/*
 * Sets up the program state, virtual line, serial backend and console for one test, then moves
 * virtual time by repeated platformWait calls; the tick and time waits all go through runUntil.
 */
#include <cstdint>
#include <string>

#include "common/settings.h"
#include "seam/test_hooks.h"
#include "virtual_fixture.h"

#include "pc/serial_port.h"

namespace vup::test {

namespace {

void enterFixture(FarEnd* farEnd, std::string* captured) {
    resetProgramState();
    // Takes the line's starting baud rate from downloadSettings, so the program state is reset
    // first.
    lineReset(farEnd);
    serialUseBackend(virtualSerialBackend());
    consoleCapture(captured);
}

}  // namespace

VirtualFixture::VirtualFixture() { enterFixture(nullptr, &captured); }

VirtualFixture::VirtualFixture(FarEnd& farEnd) { enterFixture(&farEnd, &captured); }

VirtualFixture::~VirtualFixture() {
    serialRemove();
    consoleResetForTest();
    lineReset(nullptr);
    serialUseBackend(nullptr);
}

bool VirtualFixture::install() { return serialInstall(downloadSettings).ok(); }

void VirtualFixture::remove() { serialRemove(); }

bool VirtualFixture::runUntil(const std::function<bool()>& done, SimTime deadline) {
    if (deadline == simNever) deadline = now() + runLimitNs;
    lineWakeAt(deadline);  // so that the clock stops right at the deadline
    bool met = false;
    for (;;) {
        // Tested before the clock, so a condition that comes true exactly at the deadline still
        // counts as met.
        met = done();
        if (met || now() >= deadline || !lineInstalled()) break;
        platformWait();
    }
    // After an early success the old deadline is still ahead and would cut a later wait short.
    lineWakeAt(simNever);
    return met;
}

void VirtualFixture::runUntilTime(SimTime when) {
    runUntil([] { return false; }, when);
}

void VirtualFixture::runTicks(std::int64_t count) {
    // At tick 5, a count of 3 waits for tick 8.
    const std::int64_t target = ticks() + count;
    runUntil([this, target] { return ticks() >= target; });
}

}  // namespace vup::test
