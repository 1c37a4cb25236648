// The pseudo-terminal the modem sits behind. The modem holds the master
// and keeps the slave open itself, so the line does not hang up between
// users of the slave.
#pragma once

#include <cstdint>
#include <string>

namespace vup::sim {

struct PtyLine {
    int master = -1;
    int slave = -1;
    std::string slavePath;
    bool packet = false;  // the master reads in packet mode: see ptyWatchFlowSettings
    // An existing tty served in place of a pseudo-terminal (ptyOpenExisting):
    // `master` is that tty, and no wire carries a rate, so this one times the
    // line and every byte arrives as it was sent. 0: a pseudo-terminal.
    std::uint32_t fixedRate = 0;
};

// False with `error` set when no pseudo-terminal can be had.
bool ptyOpen(PtyLine& line, std::string& error);
// The modem behind a tty that exists already (the gadget side of a USB
// serial function, /dev/ttyGS0), set raw, its line timed at `rate`.
bool ptyOpenExisting(PtyLine& line, const std::string& path, std::uint32_t rate, std::string& error);
// False for an existing tty: nothing between it and the PC frames bytes at a rate.
inline bool ptyCarriesRate(const PtyLine& line) { return line.fixedRate == 0; }
void ptyClose(PtyLine& line);
bool ptyIsOpen(const PtyLine& line);
// The slave's current output speed, as the master sees it (0: not one of the line's rates);
// an existing tty's fixed rate.
std::uint32_t ptyRate(const PtyLine& line);
// IXON in the slave's termios: the PC's side has XON/XOFF on its output (never, for an
// existing tty: the PC's termios does not reach it).
bool ptyXonXoff(const PtyLine& line);
// Packet mode on the master, so that every change of the slave's IXON is
// told, even one switched off and on again between two looks at the
// termios. False when the system refuses it.
bool ptyWatchFlowSettings(PtyLine& line);
// Bits told since the last look that mean the slave's IXON changed.
inline constexpr std::uint8_t ptyFlowSettingsChanged = 0x30;  // TIOCPKT_NOSTOP | TIOCPKT_DOSTOP
// One byte from whoever writes to the slave: 1 read, 0 none waiting, -1 the line is gone.
// In packet mode the status told ahead of it is added to `status`.
int ptyReadByte(const PtyLine& line, std::uint8_t& byte, std::uint8_t* status = nullptr);
// Packet mode: the status told since the last look, without taking a byte of data (0: none).
std::uint8_t ptyTakeStatus(const PtyLine& line);
// The bytes the slave's writer has written that the master has not read
// yet (what the PC's "device" holds); 0 when it cannot be asked.
std::uint32_t ptyWaiting(const PtyLine& line);
// Writes one byte towards the slave's reader; false when it could not go (nobody reads).
bool ptyWriteByte(const PtyLine& line, std::uint8_t byte);

}  // namespace vup::sim
