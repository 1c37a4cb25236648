// The progress bar of the modem-code transfer: an outline of light-shade
// cells drawn once, then one full block per interval of the stream.
#pragma once

#include <cstdint>

namespace vup {

inline constexpr int progressBarCells = 50;
inline constexpr std::uint16_t progressInterval = 6397;  // stream bytes per cell
inline constexpr std::uint8_t progressEmptyCell = 0xB0;  // light shade (code page 437)
inline constexpr std::uint8_t progressMark = 0xDB;       // full block (code page 437)

// Two spaces, the empty cells, and backspaces back to the first cell, with
// no newline; on the screen when this returns.
void drawProgressBarOutline();

// Fills the next cell, straight to the console.
void drawProgressMark();

}  // namespace vup
