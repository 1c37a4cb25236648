#include "control/options.h"

#include <cstdint>
#include <string_view>

#include "common/hex_text.h"
#include "common/settings.h"
#include "control/screens.h"
#include "seam/console.h"

namespace vup {

namespace {

// ASCII only: arguments may hold any bytes, and the locale must not change
// what an option means.
char upperAscii(char character) {
    return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 'a' + 'A') : character;
}

bool isScanSpace(char character) { return character == ' ' || (character >= '\t' && character <= '\r'); }

// Reads `text` the way a "%x" conversion does (leading white space, a sign,
// a 0x prefix, then hex digits up to the first other character) into a
// 16-bit register: longer values keep their low 16 bits. False, and `value`
// untouched, when there is no digit to read.
bool scanHexadecimal(const char* text, std::uint16_t& value) {
    while (isScanSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigitValue(text[2]) >= 0) text += 2;
    if (hexDigitValue(*text) < 0) return false;
    std::uint16_t register16 = 0;
    for (int digit = hexDigitValue(*text); digit >= 0; digit = hexDigitValue(*++text)) {
        register16 = static_cast<std::uint16_t>((register16 << 4) | digit);
    }
    value = negative ? static_cast<std::uint16_t>(0u - register16) : register16;
    return true;
}

// `value` is the text after "/A".
ResultCode parseBaseAddress(const char* value) {
    if (value[0] != '=') return SyntaxErrorA;
    const char* digits = value + 1;
    ResultCode result = Proceed;
    // An empty value is no number either: without this, "/a=" would go on
    // at the default address while calling it a custom port.
    if (*digits == '\0') result = NonHexNumber;
    for (const char* scan = digits; *scan != '\0'; ++scan) {
        if (hexDigitValue(*scan) < 0) {
            result = NonHexNumber;
            break;
        }
    }
    scanHexadecimal(digits, downloadSettings.baseAddress);
    downloadSettings.portNumber = customPortNumber;
    return result;
}

struct BitRate {
    std::string_view key;
    std::int16_t rateHundreds;
    std::uint8_t divisor;
};

constexpr BitRate bitRates[] = {
    {"96", 96, 12}, {"19", 192, 6}, {"38", 384, 3}, {"57", 576, 2}, {"11", 1152, 1},
};

ResultCode parseBitRate(const char* value) {
    if (value[0] != '=') return SyntaxErrorB;
    // Two characters decide: 9600, 96 and 96xx all mean 9,600 bps.
    if (value[1] == '\0' || value[2] == '\0') return UnsupportedBitRate;
    const std::string_view key(value + 1, 2);
    for (const BitRate& rate : bitRates) {
        if (rate.key == key) {
            downloadSettings.rateHundreds = rate.rateHundreds;
            downloadSettings.divisor = rate.divisor;
            return Proceed;
        }
    }
    return UnsupportedBitRate;
}

struct ComPort {
    char number;
    std::uint8_t irq;
    std::uint16_t baseAddress;
};

constexpr ComPort comPorts[] = {
    {'1', 4, 0x3F8},
    {'2', 3, 0x2F8},
    {'3', 4, 0x3E8},
    {'4', 3, 0x2E8},
};

ResultCode parseComPort(const char* value) {
    if (value[0] != '=') return SyntaxErrorC;
    for (const ComPort& port : comPorts) {
        if (port.number == value[1]) {
            downloadSettings.portNumber = static_cast<std::uint8_t>(port.number - '0');
            downloadSettings.irq = port.irq;
            downloadSettings.baseAddress = port.baseAddress;
            return Proceed;
        }
    }
    return UnsupportedComPort;
}

ResultCode parseIrq(const char* value) {
    // A custom port even when the rest fails.
    downloadSettings.portNumber = customPortNumber;
    if (value[0] != '=') return SyntaxErrorI;
    switch (value[1]) {
    case '2':
    case '3':
    case '4':
    case '5':
    case '7': downloadSettings.irq = static_cast<std::uint8_t>(value[1] - '0'); return Proceed;
    default: return UnsupportedIrq;
    }
}

ResultCode parseDevicePath(const char* value) {
    if (value[0] != '=' || value[1] == '\0') return UnknownParameter;
    downloadSettings.devicePath = value + 1;
    downloadSettings.portNumber = customPortNumber;
    return Proceed;
}

// `letters` starts at the V. Anything beginning with V ends parsing; only
// VEL shows the screen.
ResultCode parseInformation(const char* letters) {
    if (upperAscii(letters[1]) == 'E' && upperAscii(letters[2]) == 'L') showInfoScreen();
    return Informational;
}

}  // namespace

ResultCode parseOption(const char* text) {
    if (text == nullptr || text[0] != '/') return UnknownParameter;
    const char* value = text + 2;  // valid only once the letter is known not to be the end
    switch (upperAscii(text[1])) {
    case '?': return showUsage();
    case 'A': return parseBaseAddress(value);
    case 'B': return parseBitRate(value);
    case 'C': return parseComPort(value);
    case 'D': return parseDevicePath(value);
    case 'I': return parseIrq(value);
    case 'P': skipConfirm = 1; return Proceed;
    case 'Q': verbose = 0; return Proceed;
    case 'V': return parseInformation(text + 1);
    default: return UnknownParameter;
    }
}

ResultCode showUsage() {
    static constexpr std::string_view lines[] = {
        "Usage :\n",
        " vup [/c=n] [/i=n] [/a=n] [/b=n] [/?]",
        "      /c=n : Com Port where n = 1,2,3,4",
        "      /i=n : IRQ Number where n = 2,3,4,5,7",
        "      /a=n : Port Base Addr where n = Hex Address of Port",
        "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200",
        "      /q   : Quiet switch for use with batch files",
        "      /?   : This message\n",
        "EXAMPLES   : The command to set VUP to com port 1 with a bit rate of 19200 :",
        "                  vup /c=1 /b=19200 <cr>\n",
        "             The command to set a custom port at com port 3 address but an",
        "             IRQ at 2 :",
        "                  vup /c=3 /i=2 <cr>\n",
    };
    for (const std::string_view line : lines) consolePutLine(line);
    return Informational;
}

}  // namespace vup
