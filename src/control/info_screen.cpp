// The unlisted /VEL screen: title, version and credits.
#include <cstdint>
#include <cstdio>

#include "control/screens.h"
#include "seam/console.h"

namespace vup {

namespace {

// PC text attributes: background in the high nibble, foreground in the low.
constexpr std::uint8_t lightGreyOnBlack = 0x07;
constexpr std::uint8_t lightCyanOnMagenta = 0x5B;
constexpr std::uint8_t whiteOnRed = 0x4F;
constexpr std::uint8_t whiteOnBlack = 0x0F;
constexpr std::uint8_t yellowOnBlack = 0x0E;
constexpr std::uint8_t greenOnBlack = 0x02;
constexpr std::uint8_t lightRedOnBlack = 0x0C;

struct Credit {
    const char* role;
    const char* team;  // at most 16 characters, so the line ends in column 80
    int row;
    std::uint8_t attribute;
};

constexpr Credit credits[] = {
    {"Modem firmware", "Firmware Team", 7, yellowOnBlack},
    {"Downloader program for the PC", "PC Tools Team", 9, greenOnBlack},
    {"Testing on production modems", "Test Laboratory", 11, lightRedOnBlack},
};

// The role is padded to 55 characters, which puts every colon in column 63.
constexpr int creditColumn = 8;
constexpr int rolePadding = 55;

void showText(int column, int row, std::uint8_t attribute, const char* text) {
    consoleGotoXY(column, row);
    consoleSetAttribute(attribute);
    consoleWrite(text);
}

// The same line as the title lines of a run.
constexpr char copyrightLine[] = "Copyright (c) 1997 Velmora. All rights reserved.";

}  // namespace

void showInfoScreen() {
    // A terminal's own colours are unknown here; light grey on black is the
    // PC's, and the texts below are drawn to stand on black.
    consoleSetAttribute(lightGreyOnBlack);
    consoleClearScreen();
    showText(20, 1, lightCyanOnMagenta, "Velmora Modem Software Downloader");
    showText(33, 2, whiteOnRed, " Version 1.00 ");
    showText(8, 4, whiteOnBlack, copyrightLine);
    for (const Credit& credit : credits) {
        char line[96];
        std::snprintf(line, sizeof line, "%-*s: %s", rolePadding, credit.role, credit.team);
        showText(creditColumn, credit.row, credit.attribute, line);
    }
    showText(2, 25, whiteOnBlack, "Hit any key...");
    consoleReadKey();  // any key, or the end of input, ends the screen
    consoleResetAttribute();
    consoleClearScreen();
}

}  // namespace vup
