#include "platform/win32/comm_port_name.h"

#include <gtest/gtest.h>

namespace vup {
namespace {

struct NameCase {
    const char* given;
    const char* opened;
};

TEST(WindowsPortName, DeviceNamesGainThePrefixOnlyWhereTheyNeedIt) {
    const NameCase cases[] = {
        {"COM5", "\\\\.\\COM5"},
        {"com12", "\\\\.\\COM12"},         // COM10 and above open only with the prefix
        {"\\\\.\\COM12", "\\\\.\\COM12"},  // already prefixed: as given
        {"\\\\?\\COM3", "\\\\?\\COM3"},
        {"COM", "COM"},  // no number: not a COM port name, left alone
        {"COM0", "COM0"},
        {"COM1X", "COM1X"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},  // other device names are taken as they stand
    };
    for (const NameCase& name : cases) EXPECT_EQ(windowsDeviceName(name.given), name.opened) << name.given;
}

struct SettingsCase {
    const char* devicePath;
    unsigned portNumber;
    std::uint16_t baseAddress;
    const char* opened;
};

TEST(WindowsPortName, SettingsChooseTheComPort) {
    const SettingsCase cases[] = {
        {nullptr, 1, 0x3F8, "\\\\.\\COM1"},         {nullptr, 2, 0x2F8, "\\\\.\\COM2"},  // the default settings
        {nullptr, 4, 0x2E8, "\\\\.\\COM4"},         {nullptr, 5, 0x3E8, "\\\\.\\COM3"},  // /A= at a standard address
        {nullptr, 5, 0x2F8, "\\\\.\\COM2"},         {nullptr, 5, 0x280, ""},  // /A= elsewhere names no COM port
        {"COM7", 5, 0x2F8, "\\\\.\\COM7"},                                    // /D= wins over everything
        {"\\\\.\\COM22", 2, 0x2F8, "\\\\.\\COM22"},
    };
    for (const SettingsCase& settings : cases) {
        EXPECT_EQ(deviceForSettings(settings.devicePath, settings.portNumber, settings.baseAddress), settings.opened)
            << (settings.devicePath ? settings.devicePath : "(no /D)") << " port " << settings.portNumber;
    }
}

}  // namespace
}  // namespace vup
