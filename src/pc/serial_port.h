// The serial port driver: the program's only road to the modem.
//
// Principles of operation. The main line queues bytes into txRing and takes
// received bytes from rxRing; no call here ever blocks. A backend
// (seam/serial_backend.h) stands in for the UART and its interrupt: it is
// handed one byte at a time (the "transmit holding register") and, once
// that byte has left, asks the driver for the next one through
// uartTransmitterEmpty(); every byte it receives it passes to
// uartReceivedByte(), which applies the XON/XOFF rule; a line that went
// away it reports through uartLineLost(). The backend also owns the tick
// source of the countdown timers (started by serialInstall, stopped by
// serialRemove) and the one wait that every polling loop calls when it has
// found nothing to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_constants.h"
#include "common/settings.h"
#include "pc/byte_ring.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"

namespace vup {

inline constexpr std::uint16_t receiveRingSize = 2048;
inline constexpr std::uint16_t transmitRingSize = 8192;
// More than this many bytes waiting in txRing means "stop queuing".
inline constexpr std::uint16_t transmitPacingLimit = 10;

extern ByteRing<receiveRingSize> rxRing;
extern ByteRing<transmitRingSize> txRing;
extern std::atomic<bool> txBusy;          // from a byte handed to the backend until an empty report finds no next one
extern std::atomic<bool> xoffReceived;    // modem sent XOFF and no XON since
extern std::atomic<bool> xonXoffEnabled;  // received 11h/13h are flow control (switched on by the transmit phases)
extern std::atomic<std::uint32_t> rxBytesDropped;  // bytes that found rxRing full

// The backend the driver uses; the real program installs the POSIX one,
// tests a virtual-time one. Must be set before serialInstall.
void serialUseBackend(const SerialBackend* backend);

// Takes over the device `settings` choose at 115,200 / settings.divisor
// and starts the tick. When the device cannot be had nothing is installed,
// nothing has been printed, and the status says why.
PlatformStatus serialInstall(const DownloadSettings& settings);
void serialRemove();
bool serialInstalled();
// Takes the bit rate 115,200 / divisor from the next byte on.
void serialSetRate(std::uint8_t divisor);
// The rate last set (or installed with).
std::uint8_t serialDivisor();
// True once the backend has reported the line lost; never blocks. The
// report wakes the main line's wait, so a polling loop sees it at once.
bool serialLineLost();
// The backend's notes since the install (uartLineNote), in order.
const std::vector<std::string>& serialLineNotes();
// Why the line was lost, with the line to show (problem none while it has not been).
PlatformStatus serialLineLoss();
// Who says that the line was lost (control; null: nobody). Called once per
// install, on the main line, at the end of the driver call (kick, wait,
// drained test or remove) in which the loss was found, or, for a loss a
// backend thread found, at the next of them; always before serialRemove()
// returns.
void serialTellLineLossWith(void (*tell)(const PlatformStatus& loss));

// Appends to txRing; true when more than ten bytes now wait. Never starts
// the transmitter. A full ring (8,191 waiting) refuses the byte and says true.
bool serialQueueByte(std::uint8_t byte);
// Starts an idle transmitter on the next queued byte unless XOFF holds it
// (nothing happens while no backend is installed).
void serialKick();
// Queues the byte; true (transmitter started) while ten or fewer wait,
// else false (queued all the same).
bool serialPutByte(std::uint8_t byte);
std::uint16_t serialTxWaiting();
// True when txRing is empty, the transmitter idle and nothing handed over
// is still ahead of the line: the modem has had every byte queued.
bool serialTransmitterDrained();
// True and the oldest received byte, or false and `byte` unchanged.
bool serialGetByte(std::uint8_t& byte);

// XON/XOFF from the modem from now on, for the rest of the run: the
// driver's own rule (xonXoffEnabled), and the device's driver asked to
// stop in its own chip at XOFF, which is where an adapter stops soonest.
void serialEnableXonXoff();
// An XOFF in force is forgotten (the modem that sent it has restarted),
// in the driver and in the device, and an idle transmitter started again.
void serialReleaseXoff();
// A hold-up of the main line this long can lose an answer of the modem's:
// the modem leaves 50 ms between the handshake's echo and its identification.
inline constexpr std::int64_t longHoldUpNs = 40000000;
// How many such hold-ups the backend has reported since install, and how
// long the last of them was (ns).
std::uint32_t serialLongHoldUps();
std::int64_t serialLastLongHoldUpNs();

// The one wait of every polling loop (delegates to the backend). A loop
// whose bytes may still wait in txRing calls serialKick() first: receiving
// XON does not restart the transmitter.
void platformWait();

// Backend side, the part of the UART interrupt routine.
void uartReceivedByte(std::uint8_t byte);
// The byte handed over has left: true and the next byte to send, or false
// (txBusy is then off: ring empty or XOFF in force). May be called from a
// backend thread other than the main line.
bool uartTransmitterEmpty(std::uint8_t& next);
// The line went away: the cause, the system's error and the line to show.
// The first report counts. Any backend thread; never blocks.
void uartLineLost(const PlatformStatus& loss);
// A note for the user on how the line was judged (shown once the line is
// given back, and kept in the run report). The main line only; each text
// once an install.
void uartLineNote(const std::string& text);
// The main line came back `ns` later than it was due (the machine was busy,
// or the process stopped): what the line did meanwhile nobody watched.
void uartMainLineHeldUp(std::int64_t ns);

// Rings empty, every flag off (program start; tests between cases).
void serialResetDriver();

}  // namespace vup
