// The program's fixed texts as a user sees them, written out once for the
// tests that compare whole outputs.
#pragma once

#include <string>

namespace vup::test {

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

inline const std::string unknownParameterMessage = "  ERROR(04) Unknown parameter in command line\n";
inline const std::string handshakeFailedMessage = "  ERROR(15) Handshake failed\n";
inline const std::string corruptedMessage = "  ERROR(30) Modem code is corrupted\nProgram terminated\n";

}  // namespace vup::test
