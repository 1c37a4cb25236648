// The program's fixed texts as a user sees them, written out once for the
// tests that compare whole outputs.
#pragma once

#include <map>
#include <string>

namespace vup::test {

// Holds the expected wording as plain literals, independent of the program's own tables, so that a
// changed word, space or newline in the output makes a comparison fail. Being inline, each
// constant is one object shared by all the test files that include the header. The result messages
// are keyed by numeric code and carry their indentation and line ends. Codes such as 1, 2 and 31
// have no entry, so at() throws for them.
inline const std::string usageText =
    "Usage :\n\n"
    " vup [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"
    "      /c=n : Com Port where n = 1,2,3,4\n"
    "      /i=n : IRQ Number where n = 2,3,4,5,7\n"
    "      /a=n : Port Base Addr where n = Hex Address of Port\n"
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200\n"
    "      /q   : Quiet switch for use with batch files\n"
    "      /?   : This message\n\n"
    "EXAMPLES   : The command to set VUP to com port 1 with a bit rate of 19200 :\n"
    "                  vup /c=1 /b=19200 <cr>\n\n"
    "             The command to set a custom port at com port 3 address but an\n"
    "             IRQ at 2 :\n"
    "                  vup /c=3 /i=2 <cr>\n\n";

// Printed by a talkative run before it confirms or downloads.
inline const std::string titleLines =
    "\nVelmora Modem Software Downloader\n"
    "Copyright (c) 1997 Velmora. All rights reserved.\n"
    "\nValidation sequence started...\n"
    "Validation sequence passed!\n";

// The message of every code that has one of its own.
inline const std::map<int, std::string> resultMessages = {
    {3, " OK\n"},
    {4, "  ERROR(04) Unknown parameter in command line\n"},
    {5, "  ERROR(05) Non Hexidecimal number\n"},
    {6, "  ERROR(06) Syntax error in /A\n"},
    {7, "  ERROR(07) Unsupported bit rate\n"},
    {8, "  ERROR(08) Syntax error in /B\n"},
    {9, "  ERROR(09) Unsupported COM port\n"},
    {10, "  ERROR(10) Syntax error in /C\n"},
    {11, "  ERROR(11) Unsupported IRQ number\n"},
    {12, "  ERROR(12) Syntax error in /I\n"},
    {13, "  ERROR(13) Modem not responding\n"},
    {14, "  Handshake complete\n"},
    {15, "  ERROR(15) Handshake failed\n"},
    {16, "  ERROR(16) Modem platform not compatible with VUP\n"},
    {18, "  ERROR(18) Modem target country not compatible with VUP\n"},
    {20, "  Modem reports successful download!\n"},
    {21, "  Erasing *FLASH* memory\n"},
    {22, "  Erasure complete!\n"},
    {23, "  Looking for modem\n"},
    {24, "  ERROR(24) Modem reports bad line checksum\n"},
    {25, "  ERROR(25) Modem reports bad CRC\n"},
    {26, "  ERROR(26) Modem reports inter-gap timeout\n"},
    {27, "  ERROR(27) Modem reports block erase error\n"},
    {28, "  ERROR(28) Modem reports write error\n"},
    {29, "  ERROR(29) Modem reports bad programming voltage\n"},
    {30, "  ERROR(30) Modem code is corrupted\nProgram terminated\n"},
};

// The same text as entry 4 of the map, for tests that compare against it by name; the two must be
// changed together.
inline const std::string unknownParameterMessage = "  ERROR(04) Unknown parameter in command line\n";
// Matches entry 15, newline included, so it can be appended directly to other expected output.
inline const std::string handshakeFailedMessage = "  ERROR(15) Handshake failed\n";
// Matches entry 30, which is two lines: the second has no indentation, and both belong to the one
// message.
inline const std::string corruptedMessage = "  ERROR(30) Modem code is corrupted\nProgram terminated\n";

}  // namespace vup::test
