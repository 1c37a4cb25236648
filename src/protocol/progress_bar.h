// The progress bar of the modem-code transfer: an outline of light-shade
// cells drawn once, then one full block per interval of the stream. When
// standard output is not a terminal the same progress comes as lines,
// "  Modem code sent: 0%" and one more per ten per cent.
#pragma once

#include <cstdint>

namespace vup {

inline constexpr int progressBarCells = 50;
inline constexpr std::uint16_t progressInterval = 6397;  // stream bytes per cell
inline constexpr std::uint8_t progressEmptyCell = 0xB0;  // light shade (code page 437)
inline constexpr std::uint8_t progressMark = 0xDB;       // full block (code page 437)

// Two spaces, the empty cells, and backspaces back to the first cell, with
// no newline; on the screen when this returns. Not on a terminal: the 0%
// line, also left open.
void drawProgressBarOutline();

// Fills the next cell, straight to the console.
void drawProgressMark();

}  // namespace vup
