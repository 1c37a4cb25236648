// The device a path names, read from a small sysfs and /dev tree laid out
// as the kernel and udev lay out the real ones.
#include "platform/posix/device_identity.h"
#include "seam/device_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/device_tree.h"

namespace vup {
namespace {

namespace fs = std::filesystem;
using test::DeviceTree;
using test::UsbAdapter;

const UsbAdapter ftdi{"1-2", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"};
// A clone with the very same serial number, on another USB port.
const UsbAdapter ftdiClone{"1-3", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"};
const UsbAdapter quad{"1-4", "0403", "6011", "FTDI", "Quad_RS232-HS", "FT4QUAD", "ftdi_sio"};
const UsbAdapter acm{"1-5", "1d6b", "0104", "Velmora", "Modem", "", "cdc_acm"};
const UsbAdapter acmTwin{"1-6", "1d6b", "0104", "Velmora", "Modem", "", "cdc_acm"};

TEST(DeviceIdentity, UsbAdaptersAreNamedFromTheirDeviceAboveThePort) {
    DeviceTree tree;
    tree.usb(ftdi, {"ttyUSB0"}, 16);
    tree.usb(acm, {"ttyACM0"});
    tree.platformUart("ttyS0");
    const std::string byPathRoot = tree.roots.dev + "/serial/by-path/";

    const SerialDeviceIdentity viaLink = identifySerialDeviceAt(
        tree.roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", tree.roots);
    EXPECT_EQ(viaLink.path, tree.roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(viaLink.realPath, fs::canonical(tree.dev("ttyUSB0")).string());
    EXPECT_EQ(viaLink.byId, viaLink.path);
    EXPECT_EQ(viaLink.byPath, byPathRoot + "pci-0000:00:14.0-usb-0:2:1.0-port0");
    EXPECT_TRUE(viaLink.usb);
    EXPECT_EQ(viaLink.vendorId, "0403");
    EXPECT_EQ(viaLink.productId, "6001");
    EXPECT_EQ(viaLink.manufacturer, "FTDI");
    EXPECT_EQ(viaLink.product, "FT232R_USB_UART");
    EXPECT_EQ(viaLink.serialNumber, "A50285BI");
    EXPECT_EQ(viaLink.driver, "ftdi_sio");
    // ModemManager's uid: the USB device, as the machine names it.
    EXPECT_EQ(viaLink.sysfsDevice, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(viaLink.latencyTimerMs, 16);

    const SerialDeviceIdentity modem = identifySerialDeviceAt(tree.dev("ttyACM0"), tree.roots);
    EXPECT_TRUE(modem.usb);
    EXPECT_EQ(modem.driver, "cdc_acm");
    EXPECT_EQ(modem.serialNumber, "");
    EXPECT_EQ(modem.sysfsDevice, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5");
    EXPECT_EQ(modem.latencyTimerMs, -1);
    EXPECT_EQ(modem.byPath, byPathRoot + "pci-0000:00:14.0-usb-0:5:1.0-port0");

    const SerialDeviceIdentity uart = identifySerialDeviceAt(tree.dev("ttyS0"), tree.roots);
    EXPECT_FALSE(uart.usb);
    EXPECT_EQ(uart.driver, "serial8250");
    EXPECT_EQ(uart.sysfsDevice, "/sys/devices/platform/serial8250/ttyS0");
    EXPECT_EQ(uart.vendorId, "");
    EXPECT_EQ(uart.byId, "");
    // The serial core's own port device is passed over for the UART's.
    tree.pnpUart("ttyS1", "0x2F8");
    const SerialDeviceIdentity pnp = identifySerialDeviceAt(tree.dev("ttyS1"), tree.roots);
    EXPECT_EQ(pnp.driver, "serial");
    EXPECT_EQ(pnp.sysfsDevice, "/sys/devices/pnp0/00:01");

    // A name with no device behind it, and a file that no tty entry names
    // (a pseudo-terminal looks so): only the path is known.
    fs::create_directories(tree.roots.dev + "/pts");
    test::writeWholeFile(tree.dev("pts/3"), "");
    for (const std::string& path : {tree.dev("ttyUSB9"), tree.dev("pts/3")}) {
        SCOPED_TRACE(path);
        const SerialDeviceIdentity unknown = identifySerialDeviceAt(path, tree.roots);
        EXPECT_EQ(unknown.path, path);
        EXPECT_FALSE(unknown.usb);
        EXPECT_EQ(unknown.sysfsDevice, "");
        EXPECT_EQ(unknown.driver, "");
        EXPECT_EQ(unknown.byPath, "");
    }
}

TEST(DeviceIdentity, TwinsShareAnIdNameOrSerialNumberButNotOneAdapter) {
    DeviceTree tree;
    tree.usb(ftdi, {"ttyUSB0"});
    tree.usb(ftdiClone, {"ttyUSB1"});
    tree.usb(quad, {"ttyUSB2", "ttyUSB3"});
    tree.usb(acm, {"ttyACM0"});
    tree.usb(acmTwin, {"ttyACM1"});
    tree.platformUart("ttyS0");
    const std::string byPathRoot = tree.roots.dev + "/serial/by-path/";

    struct Case {
        std::string device;
        std::vector<std::string> twinByPaths;
    };
    const Case cases[] = {
        // The same serial number on two adapters.
        {"ttyUSB0", {byPathRoot + "pci-0000:00:14.0-usb-0:3:1.0-port0"}},
        {"ttyUSB1", {byPathRoot + "pci-0000:00:14.0-usb-0:2:1.0-port0"}},
        // The ports of one adapter share everything and are not twins.
        {"ttyUSB2", {}},
        // No serial number at all: the same ids and names, so one by-id name.
        {"ttyACM0", {byPathRoot + "pci-0000:00:14.0-usb-0:6:1.0-port0"}},
        {"ttyS0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const SerialDeviceIdentity device = identifySerialDeviceAt(tree.dev(c.device), tree.roots);
        std::vector<std::string> byPaths;
        for (const SerialDeviceIdentity& twin : findSerialDeviceTwins(device, tree.roots))
            byPaths.push_back(twin.byPath);
        EXPECT_EQ(byPaths, c.twinByPaths);
    }
    // Of two adapters with one by-id name only one has the link.
    const SerialDeviceIdentity first = identifySerialDeviceAt(tree.dev("ttyACM0"), tree.roots);
    const SerialDeviceIdentity second = identifySerialDeviceAt(tree.dev("ttyACM1"), tree.roots);
    EXPECT_NE(first.byId.empty(), second.byId.empty());
}

TEST(DeviceIdentity, TheSettingsChooseTheDeviceByPathOrByThePortsAddress) {
    DeviceTree tree;
    tree.usb(ftdi, {"ttyUSB0"});
    tree.platformUart("ttyS0");
    useDeviceIdentityRoots(&tree.roots);
    DownloadSettings settings;
    settings.portNumber = 1;
    settings.baseAddress = 0x3F8;
    const SerialDeviceIdentity byAddress = serialDeviceIdentify(settings);
    EXPECT_EQ(byAddress.path, "/dev/ttyS0");
    EXPECT_EQ(byAddress.driver, "serial8250");
    const std::string usbPath = tree.dev("ttyUSB0");
    settings.devicePath = usbPath.c_str();
    const SerialDeviceIdentity byPath = serialDeviceIdentify(settings);
    EXPECT_EQ(byPath.path, usbPath);
    EXPECT_EQ(byPath.serialNumber, "A50285BI");
    EXPECT_EQ(serialDeviceTwins(byPath).size(), 0u);
    settings.devicePath = nullptr;
    settings.baseAddress = 0x2E8;  // no port there
    EXPECT_EQ(serialDeviceIdentify(settings).path, "");
    useDeviceIdentityRoots(nullptr);
}

}  // namespace
}  // namespace vup
