// The serial port driver: the program's only road to the modem.
//
// Principles of operation. The main line queues bytes into txRing and takes
// received bytes from rxRing; no call here ever blocks. A backend stands in
// for the UART and its interrupt: it is handed one byte at a time (the
// "transmit holding register") and, once that byte has left, asks the
// driver for the next one through uartTransmitterEmpty(); every byte it
// receives it passes to uartReceivedByte(), which applies the XON/XOFF rule.
// The backend also owns the tick source of the countdown timers (started by
// serialInstall, stopped by serialRemove) and the one wait that every
// polling loop calls when it has found nothing to do.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/byte_ring.h"

namespace vup {

inline constexpr std::uint8_t xonByte = 0x11;
inline constexpr std::uint8_t xoffByte = 0x13;
inline constexpr std::uint16_t receiveRingSize = 2048;
inline constexpr std::uint16_t transmitRingSize = 8192;
// More than this many bytes waiting in txRing means "stop queuing".
inline constexpr std::uint16_t transmitPacingLimit = 10;

extern ByteRing<receiveRingSize> rxRing;
extern ByteRing<transmitRingSize> txRing;
extern std::atomic<bool> txBusy;          // a byte is with the backend and no empty report has found nothing since
extern std::atomic<bool> xoffReceived;    // modem sent XOFF and no XON since
extern std::atomic<bool> xonXoffEnabled;  // received 11h/13h are flow control (switched on by the transmit phases)
extern std::atomic<std::uint32_t> rxBytesDropped;  // bytes that found rxRing full

// What a platform provides in place of the UART, its interrupt line and the
// timer tick. Every member is called from the main line.
struct SerialBackend {
    // Opens the device named by downloadSettings at downloadSettings.divisor,
    // starts its I/O and the tick source. False when the device cannot be had;
    // the backend has then said why on standard error.
    bool (*install)();
    // Stops the I/O and the tick source and gives the device back.
    void (*remove)();
    // Takes the bit rate 115,200 / divisor from the next byte on.
    void (*setRate)(std::uint8_t divisor);
    // The write to the transmit holding register: the backend sends `byte`
    // and later calls uartTransmitterEmpty() once it has left.
    void (*transmit)(std::uint8_t byte);
    // Sleeps until something can have changed: a byte received, XON or
    // XOFF, a tick, txRing empty or down to ten waiting, the last byte
    // handed over gone from the line. May return early; never spins.
    void (*wait)();
    // True when every byte handed over has left the line (nothing in a
    // FIFO, an operating-system queue or on the wire) and a byte time has
    // passed since, so that a byte the modem began to send before it had
    // the last one has arrived too. The wait returns when it becomes true.
    // Never blocks.
    bool (*transmitterDrained)();
};

// The backend the driver uses; the real program installs the POSIX one,
// tests a virtual-time one. Must be set before serialInstall.
void serialUseBackend(const SerialBackend* backend);

// Takes over the device and starts the tick. False: the device cannot be
// had (already reported on standard error); nothing is installed then.
bool serialInstall();
void serialRemove();
bool serialInstalled();
void serialSetRate();

// Appends to txRing; true when more than ten bytes now wait. Never starts
// the transmitter. A full ring (8,191 waiting) refuses the byte and says true.
bool serialQueueByte(std::uint8_t byte);
// Starts an idle transmitter on the next queued byte unless XOFF holds it
// (nothing happens while no backend is installed).
void serialKick();
// Queues the byte; -1 (transmitter started) while ten or fewer wait, else 0 (queued all the same).
std::int16_t serialPutByte(std::uint8_t byte);
std::uint16_t serialTxWaiting();
// True when txRing is empty, the transmitter idle and nothing handed over
// is still ahead of the line: the modem has had every byte queued.
bool serialTransmitterDrained();
// -1 and the oldest received byte, or 0 and `byte` unchanged.
std::int16_t serialGetByte(std::uint8_t& byte);

// The one wait of every polling loop (delegates to the backend).
void platformWait();

// Backend side, the part of the UART interrupt routine.
void uartReceivedByte(std::uint8_t byte);
// The byte handed over has left: true and the next byte to send, or false
// (txBusy is then off: ring empty or XOFF in force). May be called from a
// backend thread other than the main line.
bool uartTransmitterEmpty(std::uint8_t& next);

// Rings empty, every flag off (program start; tests between cases).
void serialResetDriver();

}  // namespace vup
