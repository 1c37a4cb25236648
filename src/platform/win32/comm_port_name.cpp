/*
 * Settles the name of the device to open: an explicit path wins, then a port number from 1 to 4,
 * then the I/O address looked up in the table.
 */
#include "platform/win32/comm_port_name.h"

namespace vup {

namespace {

constexpr std::uint16_t comBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

char upper(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

// True for "COM" in either case followed by digits that do not start with 0: "com12" passes, while
// "COM", "COM0" and "COM07" do not.
bool isBareComName(const std::string& name) {
    if (name.size() < 4 || upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return false;
    for (std::size_t index = 3; index < name.size(); ++index) {
        if (name[index] < '0' || name[index] > '9') return false;
    }
    return name[3] != '0';
}

}  // namespace

std::uint16_t standardComBase(unsigned comNumber) {
    return comNumber >= 1 && comNumber <= 4 ? comBases[comNumber - 1] : 0;
}

unsigned comNumberAtBase(std::uint16_t baseAddress) {
    for (unsigned index = 0; index < 4; ++index) {
        if (comBases[index] == baseAddress) return index + 1;
    }
    return 0;
}

std::string windowsDeviceName(const std::string& given) {
    if (!isBareComName(given)) return given;
    return "\\\\.\\COM" + given.substr(3);
}

std::string deviceForSettings(const char* devicePath, unsigned portNumber, std::uint16_t baseAddress) {
    if (devicePath != nullptr) return windowsDeviceName(devicePath);
    // Port number 2 gives COM2 whatever the address; number 0 with address 0x3E8 gives COM3, and
    // with 0x300 gives 0, hence the empty name.
    unsigned number = portNumber >= 1 && portNumber <= 4 ? portNumber : comNumberAtBase(baseAddress);
    if (number == 0) return "";
    return "\\\\.\\COM" + std::to_string(number);
}

}  // namespace vup
