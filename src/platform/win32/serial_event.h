// The one wait of the main line's polling loops, on Windows: an auto-reset
// event that the I/O and tick threads set after every change the main line
// may be waiting for (a byte received, XON or XOFF, a tick, txRing empty or
// down to ten). A change that lands between a caller's check and its wait
// leaves the event set, so the wait returns at once and nothing is lost.
#pragma once

namespace vup {

// Creates the event; false when the system has none to give.
bool createSerialEvent();
void destroySerialEvent();
// Any thread; never blocks.
void signalSerialEvent();
// Main line only. Blocks until the event has been set since the last return.
void waitForSerialEventBlocking();

}  // namespace vup
