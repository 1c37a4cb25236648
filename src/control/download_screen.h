// What a download shows while it runs, drawn from the protocol's run
// events at the moment each is told: the phase lines, the modem's answer
// to a command, the progress bar of the modem code and the line on
// standard error when a hold-up of the machine spoilt the handshake.
//
// The progress bar is an outline of light-shade cells drawn once, then one
// full block per mark of the stream. When standard output is not a
// terminal the same progress comes as lines, "  Modem code sent: 0%" and
// one more per ten per cent.
#pragma once

#include <cstdint>

#include "protocol/download_events.h"

namespace vup {

inline constexpr int progressBarCells = 50;
inline constexpr std::uint8_t progressEmptyCell = 0xB0;  // light shade (code page 437)
inline constexpr std::uint8_t progressMark = 0xDB;       // full block (code page 437)

// Writes what `event` shows, straight to the console.
void downloadScreenShow(const RunEvent& event);

}  // namespace vup
