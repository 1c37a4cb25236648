/*
 * Puts into words why a handshake failed or why an argument was not accepted. The handshake text
 * is chosen by how far the exchange got: the tests follow its stages in order, and the first stage
 * that was not reached decides. Both public functions only return text, without a newline, and
 * leave the printing to the caller.
 */
#include "control/failure_words.h"

#include <cstdio>
#include <string_view>

#include "protocol/handshake_settings.h"
#include "protocol/phases.h"

namespace vup {

namespace {

// Counts bytes of the argument, not characters shown: each escaped byte takes four, so the text
// can reach 240 characters before the dots.
constexpr std::size_t longestArgumentShown = 60;

std::string hexByte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", static_cast<unsigned>(byte));
    return text;
}

// A device path wins over the port settings, as it is what the user typed. Otherwise ports 1 to 4
// are called COM with their address, and any other number is described by the address alone.
std::string portName(const DownloadSettings& settings) {
    if (settings.devicePath != nullptr) return settings.devicePath;
    char text[48];
    if (settings.portNumber >= 1 && settings.portNumber <= 4) {
        std::snprintf(text, sizeof text, "COM%u (I/O address %X)", static_cast<unsigned>(settings.portNumber),
                      static_cast<unsigned>(settings.baseAddress));
    } else {
        std::snprintf(text, sizeof text, "the port at I/O address %X", static_cast<unsigned>(settings.baseAddress));
    }
    return text;
}

// The setting is kept in hundreds of bit/s: 1152 becomes "115200".
std::string rateText(const DownloadSettings& settings) { return std::to_string(settings.rateHundreds * 100); }

// Printable ASCII as it stands, every other byte as \xHH: an argument may
// hold terminal controls.
std::string printable(std::string_view text) {
    std::string shown;
    for (std::size_t index = 0; index < text.size() && index < longestArgumentShown; ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // The backslash is escaped too, so that a \x1B in the output always stands for the byte
        // and never for four characters that were typed.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(static_cast<char>(byte));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
        }
    }
    if (text.size() > longestArgumentShown) shown += "...";
    return shown;
}

}  // namespace

std::string handshakeFailureWords(const HandshakeHeard& heard, const DownloadSettings& settings) {
    // Other results, and a record whose command is still 0, get no words, so the caller can ask
    // after any run.
    if (heard.command == 0 || heard.result != HandshakeFailed) return "";
    const std::string rate = rateText(settings);
    // The beginning shared by all the messages. Any command other than loaderCommand adds that the
    // loader came before, which tells the user that the line had already worked once.
    const std::string who =
        "vup: the modem on " + portName(settings) + (heard.command == loaderCommand ? "" : ", after the loader,");
    const std::string sent = "the wake sequence went out at " + rate + " bit/s and the probe at 19200 bit/s";
    // Complete silence needs all four signs; a single stray byte is enough to rule out this
    // message, since something on the line is then alive.
    if (!heard.acknowledged && heard.bytesBeforeAck == 0 && heard.bytesInProbePause == 0 && !heard.echoCame) {
        return who + " never answered: " + sent +
               ", and nothing came back in 10 s; check that the modem is switched on, the cable at both ends, "
               "that the modem listens at " +
               rate + " bit/s (/B=), and that this is its device (/D=)";
    }
    if (!heard.acknowledged) {
        return who + " did not acknowledge the wake sequence: " + sent + "; " + std::to_string(heard.bytesBeforeAck) +
               " bytes came back, none an acknowledgement; check that the modem listens at " + rate +
               " bit/s (/B=) and that it is the modem this firmware is for";
    }
    if (!heard.echoCame) {
        return who +
               " acknowledged the wake sequence but did not echo the probe (sent at 19200 bit/s, awaited at "
               "9600 bit/s); check the cable and the line for noise";
    }
    // An echo came but with the wrong value. Both bytes are named, as the difference may show what
    // the line did to the probe.
    if (heard.echo != probeByte) {
        return who + " acknowledged the wake sequence but answered the probe " + hexByte(probeByte) + " with " +
               hexByte(heard.echo) + " (sent at 19200 bit/s, awaited at 9600 bit/s); check the line for noise";
    }
    // From here on the echo was right, so what is left is the identification: first whether all 4
    // bytes came, then what they held.
    if (heard.identificationBytes < 4) {
        return who + " sent " + std::to_string(heard.identificationBytes) +
               " of the 4 bytes of its identification before the time ran out";
    }
    // The last case left: everything arrived, and the byte that had to be zero is shown as it was
    // received.
    return who + " refused to identify for a download (its identification holds " + hexByte(heard.zeroPositionByte) +
           " where 00h belongs)";
}

std::string unknownArgumentWords(const char* argument) {
    const std::string_view text = argument != nullptr ? argument : "";
    // The length is tested before the characters, so empty text and a lone "/" are not read past
    // their end. Only the first two characters count, so the caller must pass an argument that was
    // already rejected: a proper /D=path would match too.
    const bool deviceWithoutPath = text.size() >= 2 && text[0] == '/' && (text[1] == 'D' || text[1] == 'd');
    if (deviceWithoutPath) {
        return "vup: '" + printable(text) +
               "' names no device: give it as /D=path (such as /D=/dev/ttyUSB0); "
               "vup --help lists the options";
    }
    // The hint about the slash is for arguments that lack one: "B=9600" gets it, "/Z" does not.
    const std::string hint = !text.empty() && text[0] == '/' ? "" : " (options begin with /, such as /B=115200)";
    return "vup: '" + printable(text) + "' is not an option" + hint + "; vup --help lists them";
}

}  // namespace vup
