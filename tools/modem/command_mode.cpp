#include "command_mode.h"

#include <cctype>

namespace vup::sim {

namespace {

// A line longer than this is still answered; its tail is not kept.
constexpr std::size_t longestLine = 80;

std::string upper(const std::string& text) {
    std::string result = text;
    for (char& character : result) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return result;
}

}  // namespace

bool commandLineFeed(CommandLine& line, std::uint8_t byte, bool newCodeInstalled, std::string& answer) {
    if (byte == '\n') return false;  // a CR LF line end counts once
    if (byte != '\r') {
        if (line.text.size() < longestLine) line.text.push_back(static_cast<char>(byte));
        return false;
    }
    const std::string command = upper(line.text);
    line.text.clear();
    answer.clear();
    if (command.empty()) return true;
    if (command.rfind("AT", 0) != 0) {
        answer = "\r\nERROR\r\n";
    } else if (command.rfind("ATI", 0) == 0) {
        answer = newCodeInstalled ? "\r\nMODEM CODE 2.00\r\nOK\r\n" : "\r\nMODEM CODE 1.00\r\nOK\r\n";
    } else {
        answer = "\r\nOK\r\n";
    }
    return true;
}

}  // namespace vup::sim
