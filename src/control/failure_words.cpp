/*
 * Composes the one line that explains why a run or its arguments failed, out of what was recorded.
 * The handshake words come from what was heard on the line; the time-out and other words take the
 * record's last phase as the place of failure and, if that phase sent an image, its stream for the
 * byte counts. Argument words quote the typed text in escaped form. Nothing here prints or keeps
 * state: the text is returned, and several functions return an empty string when they have nothing
 * to add.
 */
#include "control/failure_words.h"

#include <cstdio>
#include <string_view>

#include "common/hex_text.h"
#include "common/result_codes.h"
#include "protocol/download_events.h"
#include "protocol/handshake.h"
#include "protocol/phases.h"

namespace vup {

namespace {

// Counts bytes of the argument, not characters shown: 60 bytes that all need escaping come out as
// 240 characters, before the dots.
constexpr std::size_t longestArgumentShown = 60;

std::string hexByte(std::uint8_t byte) { return hexText(byte, 2) + "h"; }

// A device path, when set, wins over the port label, so the message names what the user gave with
// /D=.
std::string portName(const DownloadSettings& settings) {
    if (settings.devicePath != nullptr) return settings.devicePath;
    return portLabel(settings);
}

// Settings keep the rate in hundreds of bits per second: 1152 gives "115200".
std::string rateText(const DownloadSettings& settings) { return std::to_string(settings.rateHundreds * 100); }

// Printable ASCII as it stands, every other byte as \xHH: an argument may
// hold terminal controls.
std::string printable(std::string_view text) {
    std::string shown;
    for (std::size_t index = 0; index < text.size() && index < longestArgumentShown; ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // The backslash is escaped as well, so a \x in the output always marks an escaped byte and
        // not two characters the user typed.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(static_cast<char>(byte));
        } else {
            shown += "\\x" + hexText(byte, 2);
        }
    }
    if (text.size() > longestArgumentShown) shown += "...";
    return shown;
}

}  // namespace

// Follows the handshake in the order it happens: acknowledgement, echo, echo value, identification
// length, identification content. Each test relies on the earlier ones having passed, so the order
// must stay: an echo value, for one, is only worth comparing once an echo came.
std::string handshakeFailureWords(const HandshakeHeard& heard, const DownloadSettings& settings) {
    // Command 0 or a result other than HandshakeFailed gives no words here.
    if (heard.command == 0 || heard.result != HandshakeFailed) return "";
    const std::string rate = rateText(settings);
    const std::string who =
        "vup: the modem on " + portName(settings) + (heard.command == loaderCommand ? "" : ", after the loader,");
    const std::string sent = "the wake sequence went out at " + rate + " bit/s and the probe at 19200 bit/s";
    // Silence means nothing at all was heard. A single stray byte, before the acknowledgement or
    // in the probe pause, moves the case to the next message, because it shows that something is
    // sending on the line and points to the rate rather than to power or cable.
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
    // The echo did arrive here, but with another value than the probe, so both bytes are shown for
    // comparison.
    if (heard.echo != probeByte) {
        return who + " acknowledged the wake sequence but answered the probe " + hexByte(probeByte) + " with " +
               hexByte(heard.echo) + " (sent at 19200 bit/s, awaited at 9600 bit/s); check the line for noise";
    }
    if (heard.identificationBytes < 4) {
        return who + " sent " + std::to_string(heard.identificationBytes) +
               " of the 4 bytes of its identification before the time ran out";
    }
    // What is left once all four identification bytes came: the failure is put down to the byte at
    // the zero position, shown as received.
    return who + " refused to identify for a download (its identification holds " + hexByte(heard.zeroPositionByte) +
           " where 00h belongs)";
}

// A null argument is treated as an empty one and appears as '' in the message.
std::string unknownArgumentWords(const char* argument) {
    const std::string_view text = argument != nullptr ? argument : "";
    // Option parsing returns UnknownParameter for a /D with no equals sign or no path after it, so
    // "/D", "/d=" and "/Dtty" all arrive here and get advice on the path instead of being called
    // no option.
    const bool deviceWithoutPath = text.size() >= 2 && text[0] == '/' && (text[1] == 'D' || text[1] == 'd');
    if (deviceWithoutPath) {
        return "vup: '" + printable(text) +
               "' names no device: give it as /D=path (such as /D=/dev/ttyUSB0); "
               "vup --help lists the options";
    }
    // The reminder about the slash is left out when the argument already begins with one: "/X"
    // gets no hint, "B=9600" does.
    const std::string hint = !text.empty() && text[0] == '/' ? "" : " (options begin with /, such as /B=115200)";
    return "vup: '" + printable(text) + "' is not an option" + hint + "; vup --help lists them";
}

// Pairs each parsing code with what its option accepts. The value lists repeat those in the option
// parser's tables and switch, so a rate, port or IRQ added there has to be added here too. Codes
// without a case give an empty string.
std::string optionFailureWords(ResultCode code, const char* argument) {
    const std::string named = "vup: '" + printable(argument != nullptr ? argument : "") + "': ";
    switch (code) {
    case UnknownParameter: return unknownArgumentWords(argument);
    case NonHexNumber: return named + "the base address takes hexadecimal digits only, such as /A=3E8";
    case SyntaxErrorA: return named + "give the base address as /A=hex, such as /A=3E8";
    case UnsupportedBitRate: return named + "the bit rates are 9600, 19200, 38400, 57600 and 115200, such as /B=115200";
    case SyntaxErrorB: return named + "give the bit rate as /B=rate, such as /B=115200";
    case UnsupportedComPort: return named + "the COM ports are 1 to 4 (/C=1); any other device by its path (/D=path)";
    case SyntaxErrorC: return named + "give the COM port as /C=n, such as /C=1";
    case UnsupportedIrq: return named + "the IRQ numbers are 2, 3, 4, 5 and 7, such as /I=4";
    case SyntaxErrorI: return named + "give the IRQ number as /I=n, such as /I=4";
    default: return "";
    }
}

namespace {

// The returned words are set into the middle of sentences, and bytesOf adds 's to them, so each
// has to read as a noun phrase. The command tells the two handshakes apart, as both are recorded
// under the same phase.
std::string phaseWords(const PhaseRecord& phase) {
    switch (phase.phase) {
    case RunPhase::lookForModem:
        return phase.command == loaderCommand ? "the first handshake" : "the second handshake (after the loader)";
    case RunPhase::transmitLoader: return "the loader";
    case RunPhase::waitForReset: return "the wait for its restart";
    case RunPhase::transmitModemCode: return "the modem code";
    case RunPhase::configScript: return "vel.cfg";
    }
    return "the download";
}

// Null means the phase sends no image; callers must test for it before reading any counts.
const StreamRecord* streamOf(const RunRecord& record, const PhaseRecord& phase) {
    if (phase.phase == RunPhase::transmitLoader) return &record.streams[static_cast<int>(StreamImage::loader)];
    if (phase.phase == RunPhase::transmitModemCode) return &record.streams[static_cast<int>(StreamImage::modemCode)];
    return nullptr;
}

// "2003 of the loader's 6187 bytes"
std::string bytesOf(const StreamRecord& stream, const std::string& what) {
    return std::to_string(stream.sent) + " of " + what + "'s " + std::to_string(stream.total) + " bytes";
}

std::string who(const DownloadSettings& settings) { return "vup: the modem on " + portName(settings); }

}  // namespace

// The last recorded phase is the one that was running when time ran out. Without a phase there is
// nothing to place the failure in, and back() on an empty list would be undefined, hence the early
// return.
std::string timeoutWords(const RunRecord& record, const DownloadSettings& settings, bool xoffHeld) {
    if (record.phases.empty()) return who(settings) + " did not answer in time";
    const PhaseRecord& phase = record.phases.back();
    if (phase.phase == RunPhase::lookForModem) {
        // No status byte at all means the erasure was not even announced; one or more is read as
        // the announcement having come without its completion.
        if (phase.statusBytes.empty()) {
            return who(settings) + " took command " + std::to_string(phase.command) + " in " + phaseWords(phase) +
                   " but sent no status byte within 60 s (it says first that it is erasing its flash)";
        }
        return who(settings) + " said it was erasing its flash in " + phaseWords(phase) +
               " but did not say the erasure was complete within 60 s";
    }
    const StreamRecord* stream = streamOf(record, phase);
    if (stream == nullptr) return who(settings) + " did not answer in time in " + phaseWords(phase);
    const std::string what = phaseWords(phase);
    // Separates a line that stopped taking bytes from a modem that stayed silent after the last
    // one. With 2003 of 6187 sent the message speaks of the stall; with 6187 of 6187 and result 0
    // it speaks of the missing verdict.
    if (stream->result != 0 || stream->sent < stream->total) {
        const std::string held =
            xoffHeld ? ": its XOFF held the line and no XON came" : ": the line took no more of them for 10 s";
        return who(settings) + " stopped taking " + what + " after " + bytesOf(*stream, what) + held +
               "; check the modem's power and the cable";
    }
    return who(settings) + " had every byte of " + what + " (" + std::to_string(stream->total) +
           ") but sent no verdict within 6 s";
}

// Tests run from codes that need no phase to codes placed by one, and the last return takes
// whatever code is left.
std::string otherFailureWords(ResultCode code, const RunRecord& record, const DownloadSettings& settings) {
    // These two codes are answered ahead of the check for phases, since nothing was sent and the
    // record may hold none.
    if (code == ModemCodeCorrupted) {
        return "vup: the modem code built into this vup fails its CRC-16 check: the program file is damaged; "
               "reinstall vup (nothing was sent)";
    }
    if (code == UserAborted) return "vup: the settings were not confirmed (N, or no key to read): nothing was sent";
    if (record.phases.empty()) return "";
    const PhaseRecord& phase = record.phases.back();
    const std::string where = phaseWords(phase);
    if (code == PlatformNotCompatible) {
        return who(settings) + " identified in " + where +
               " as a platform this firmware is not for; flash it with the firmware for its platform";
    }
    if (code == CountryNotCompatible) {
        return who(settings) + " identified in " + where +
               " as made for another country than this firmware; flash it with the firmware for its country";
    }
    const StreamRecord* stream = streamOf(record, phase);
    // True while the image was still going out: a failed stream counts as unfinished even if its
    // byte count is full.
    const bool inStream = stream != nullptr && (stream->result != 0 || stream->sent < stream->total);
    // Gives the place in one of three forms: the phase alone when it has no stream, the bytes sent
    // so far when the stream was cut short, or the verdict once every byte was out.
    const std::string when = stream == nullptr ? " in " + where
                             : inStream        ? " after " + bytesOf(*stream, where)
                                               : " as its verdict on " + where + " (every byte sent)";
    // Indexed by the distance from BadLineChecksum, so the order must match the result codes:
    // BadLineChecksum picks entry 0 and BadProgrammingVoltage entry 5. A code added inside that
    // range needs its text at the same position.
    static const char* const reports[] = {"a bad line checksum", "a bad CRC",     "an inter-gap time-out",
                                          "a block erase error", "a write error", "a bad programming voltage"};
    if (code >= BadLineChecksum && code <= BadProgrammingVoltage) {
        return who(settings) + " reported " + reports[code - BadLineChecksum] + when;
    }
    if (code == DownloadSucceeded) return "";
    // The newest status byte is taken as the unexpected one; with none recorded the sentence says
    // just "a byte".
    const std::string byte = phase.statusBytes.empty() ? "a byte" : hexByte(phase.statusBytes.back());
    return who(settings) + " sent " + byte + when + ", which is no status byte it sends there";
}

}  // namespace vup
