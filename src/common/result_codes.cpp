/*
 * Maps result codes to their messages and to shell exit statuses. resultMessageText looks a code
 * up in one constant table and either fills in a format or adds a newline; resultMessageLine trims
 * that same text, so the two cannot drift apart. exitCodeFor does not use the table, but its
 * fallback matches the number in the shared unknown-message line. The functions work on the code
 * they are given and neither read nor change currentResult.
 */
#include "common/result_codes.h"

#include <algorithm>
#include <cstdio>

namespace vup {

ResultCode currentResult = Proceed;

namespace {

enum class MessageKind {
    ErrorFormat,  // printf format filled with the code; carries its own newline
    Line,         // text printed as a line
};

// With ErrorFormat, `text` is used as a printf format and must contain exactly one integer
// conversion; with Line it is never formatted, so a percent sign would print as it is.
struct Message {
    ResultCode code;
    MessageKind kind;
    const char* text;
};

// Searched by code, so the order is free, but the first match wins if a code appears twice.
// UserAborted is answered before the lookup and has no entry.
constexpr Message messages[] = {
    {Informational, MessageKind::Line, " OK"},
    {UnknownParameter, MessageKind::ErrorFormat, "  ERROR(%02d) Unknown parameter in command line\n"},
    {NonHexNumber, MessageKind::ErrorFormat, "  ERROR(%02d) Non Hexidecimal number\n"},
    {SyntaxErrorA, MessageKind::ErrorFormat, "  ERROR(%02d) Syntax error in /A\n"},
    {UnsupportedBitRate, MessageKind::ErrorFormat, "  ERROR(%02d) Unsupported bit rate\n"},
    {SyntaxErrorB, MessageKind::ErrorFormat, "  ERROR(%02d) Syntax error in /B\n"},
    {UnsupportedComPort, MessageKind::ErrorFormat, "  ERROR(%02d) Unsupported COM port\n"},
    {SyntaxErrorC, MessageKind::ErrorFormat, "  ERROR(%02d) Syntax error in /C\n"},
    {UnsupportedIrq, MessageKind::ErrorFormat, "  ERROR(%02d) Unsupported IRQ number\n"},
    {SyntaxErrorI, MessageKind::ErrorFormat, "  ERROR(%02d) Syntax error in /I\n"},
    {ModemNotResponding, MessageKind::ErrorFormat, "  ERROR(%02d) Modem not responding\n"},
    {HandshakeComplete, MessageKind::Line, "  Handshake complete"},
    {HandshakeFailed, MessageKind::ErrorFormat, "  ERROR(%02d) Handshake failed\n"},
    {PlatformNotCompatible, MessageKind::ErrorFormat, "  ERROR(%02d) Modem platform not compatible with VUP\n"},
    {CountryNotCompatible, MessageKind::ErrorFormat, "  ERROR(%02d) Modem target country not compatible with VUP\n"},
    {DownloadSucceeded, MessageKind::Line, "  Modem reports successful download!"},
    {ErasingFlash, MessageKind::Line, "  Erasing *FLASH* memory"},
    {ErasureComplete, MessageKind::Line, "  Erasure complete!"},
    {StartDownload, MessageKind::Line, "  Looking for modem"},
    {BadLineChecksum, MessageKind::ErrorFormat, "  ERROR(%02d) Modem reports bad line checksum\n"},
    {BadCrc, MessageKind::ErrorFormat, "  ERROR(%02d) Modem reports bad CRC\n"},
    {InterGapTimeout, MessageKind::ErrorFormat, "  ERROR(%02d) Modem reports inter-gap timeout\n"},
    {BlockEraseError, MessageKind::ErrorFormat, "  ERROR(%02d) Modem reports block erase error\n"},
    {WriteError, MessageKind::ErrorFormat, "  ERROR(%02d) Modem reports write error\n"},
    {BadProgrammingVoltage, MessageKind::ErrorFormat, "  ERROR(%02d) Modem reports bad programming voltage\n"},
    {ModemCodeCorrupted, MessageKind::ErrorFormat, "  ERROR(%02d) Modem code is corrupted\nProgram terminated\n"},
};

// Codes without a message of their own, and any byte the modem should not
// have sent, share this line.
constexpr const char* unknownMessageLine = "  ERROR(31) Unknown message encountered\n";

// Null for a code without an entry, such as Proceed or an unexpected status byte from the modem;
// the caller must check for it.
const Message* findMessage(ResultCode code) {
    for (const Message& message : messages) {
        if (message.code == code) return &message;
    }
    return nullptr;
}

}  // namespace

std::string resultMessageText(ResultCode code) {
    if (code == UserAborted) return "Download Aborted by User\n";
    const Message* message = findMessage(code);
    // The shared line already ends in a newline, so this one adds an empty line after it.
    if (message == nullptr) return std::string(unknownMessageLine) + "\n";
    if (message->kind == MessageKind::Line) return std::string(message->text) + "\n";
    char text[256];
    // The code is promoted to int, as %02d expects: 7 prints as ERROR(07). snprintf returns the
    // length the whole text would need, so it is capped at what the buffer holds, and a negative
    // return gives an empty string.
    const int length = std::snprintf(text, sizeof text, message->text, code);
    return length > 0 ? std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1)) : std::string();
}

std::string resultMessageLine(ResultCode code) {
    const std::string text = resultMessageText(code);
    // Code 30 has a two-line message, of which only the ERROR(30) line is kept. Without a newline,
    // find returns npos and substr takes the whole text.
    const std::string first = text.substr(0, text.find('\n'));
    const std::size_t start = first.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : first.substr(start);
}

int exitCodeFor(ResultCode code) {
    if (code == DownloadSucceeded) return 0;
    // The mask also brings negative codes into range: -1 gives 255. A code of 256 has low byte 0
    // and so exits with 31.
    const int lowByte = code & 0xFF;
    // The shell keeps only the low byte; a failure whose low byte is 0 (a
    // status byte of 0 from the modem) must not read as success, so it
    // exits with the code its message names.
    return lowByte == 0 ? UnknownMessage : lowByte;
}

}  // namespace vup
