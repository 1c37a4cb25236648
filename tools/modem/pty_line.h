// The pseudo-terminal the modem sits behind. The modem holds the master
// and keeps the slave open itself, so the line does not hang up between
// users of the slave.
#pragma once

#include <cstdint>
#include <string>

namespace vupsim {

struct PtyLine {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

// False with `error` set when no pseudo-terminal can be had.
bool ptyOpen(PtyLine& line, std::string& error);
void ptyClose(PtyLine& line);
bool ptyIsOpen(const PtyLine& line);
// The slave's current output speed, as the master sees it (0: not one of the line's rates).
std::uint32_t ptyRate(const PtyLine& line);
// IXON in the slave's termios: the PC's side has XON/XOFF on its output.
bool ptyXonXoff(const PtyLine& line);
// One byte from whoever writes to the slave: 1 read, 0 none waiting, -1 the line is gone.
int ptyReadByte(const PtyLine& line, std::uint8_t& byte);
// Writes one byte towards the slave's reader; false when it could not go (nobody reads).
bool ptyWriteByte(const PtyLine& line, std::uint8_t byte);

}  // namespace vupsim
