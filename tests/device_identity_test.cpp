// The device a path names, read from a small sysfs and /dev tree laid out
// as the kernel and udev lay out the real ones.
#include "platform/posix/device_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_files.h"

namespace vup {
namespace {

namespace fs = std::filesystem;

// What one pretend USB adapter writes into its sysfs attributes and udev link names. The
// manufacturer and name go into the by-id name unchanged, so they have to be given with
// underscores already in place of spaces.
struct UsbAdapter {
    // Bus, dash, port. The by-path name drops the first two characters, so the bus must be a
    // single digit: "1-2" leaves "2".
    std::string port;          // "1-2"
    std::string vendor, product, manufacturer, name, serial;  // serial "" when the chip has none
    std::string interfaceDriver;  // "ftdi_sio", "cdc_acm"
};

// Builds the tree under a temporary folder and hands out its two roots for the lookups. Each tty
// gets a device directory, a class entry that links to it and a plain file standing for the /dev
// node; USB ports also get their by-id and by-path links. The order of calls matters when two
// adapters share a by-id name, because the later one takes the link.
class DeviceTree {
public:
    DeviceTree() : folder("vup-devices") {
        roots.sys = folder.file("sys");
        roots.dev = folder.file("dev");
        fs::create_directories(roots.sys + "/class/tty");
        fs::create_directories(roots.dev + "/serial/by-id");
        fs::create_directories(roots.dev + "/serial/by-path");
    }

    // A USB device with its interfaces' ttys: `ttys` holds one name per
    // interface. A usb-serial port (ttyUSB) sits below its interface, an ACM
    // port is the interface itself.
    void usb(const UsbAdapter& adapter, const std::vector<std::string>& ttys, int latencyMs = -1) {
        const std::string usbDevice = roots.sys + "/devices/pci0000:00/0000:00:14.0/usb1/" + adapter.port;
        file(usbDevice + "/idVendor", adapter.vendor);
        file(usbDevice + "/idProduct", adapter.product);
        file(usbDevice + "/manufacturer", adapter.manufacturer);
        file(usbDevice + "/product", adapter.name);
        // A chip without a serial number has no such file at all, rather than an empty one.
        if (!adapter.serial.empty()) file(usbDevice + "/serial", adapter.serial);
        for (std::size_t index = 0; index < ttys.size(); ++index) {
            const std::string& tty = ttys[index];
            // Interfaces are numbered from 0 in the order of the tty names: the second tty of
            // adapter "1-4" belongs to "1-4:1.1".
            const std::string interface = usbDevice + "/" + adapter.port + ":1." + std::to_string(index);
            link(interface + "/driver", roots.sys + "/bus/usb/drivers/" + adapter.interfaceDriver);
            std::string port = interface;
            // True only when the name starts with ttyUSB. Other names keep the interface as their
            // port and get no latency_timer, whatever latencyMs says.
            if (tty.rfind("ttyUSB", 0) == 0) {
                port = interface + "/" + tty;
                link(port + "/driver", roots.sys + "/bus/usb-serial/drivers/" + adapter.interfaceDriver);
                if (latencyMs >= 0) file(port + "/latency_timer", std::to_string(latencyMs));
            }
            // This has to come before the links below, since it creates the /dev file they point
            // to.
            classTty(tty, port);
            const std::string byPath =
                "pci-0000:00:14.0-usb-0:" + adapter.port.substr(2) + ":1." + std::to_string(index) + "-port0";
            link(roots.dev + "/serial/by-path/" + byPath, "../../" + tty);
            // Without a serial number its part is left out, underscore included, as in
            // "usb-Velmora_Modem-if00-port0". Two such adapters of one model therefore produce the
            // same name.
            const std::string byId = "usb-" + adapter.manufacturer + "_" + adapter.name +
                                     (adapter.serial.empty() ? "" : "_" + adapter.serial) + "-if0" +
                                     std::to_string(index) + "-port0";
            // udev keeps one link per name: the adapter that came last has it.
            fs::remove(roots.dev + "/serial/by-id/" + byId);
            link(roots.dev + "/serial/by-id/" + byId, "../../" + tty);
        }
    }

    // A port that is not USB: no ids, no serial number and no udev links, but an I/O address in
    // its class entry.
    void platformUart(const std::string& tty) {
        const std::string port = roots.sys + "/devices/platform/serial8250/" + tty;
        link(port + "/driver", roots.sys + "/bus/platform/drivers/serial8250");
        classTty(tty, port);
        // These two writes go through the class link into the port's directory, so classTty must
        // run first. Otherwise a real directory would be created under the link's name and making
        // the link would fail.
        file(roots.sys + "/class/tty/" + tty + "/port", "0x3F8");
        file(roots.sys + "/class/tty/" + tty + "/type", "4");
    }

    std::string dev(const std::string& name) const { return roots.dev + "/" + name; }

    test::TemporaryDirectory folder;
    DeviceIdentityRoots roots;

private:
    // Ties a tty name to its port in both directions: the class entry leads to the directory below
    // the port, and "device" in that directory leads back to the port. For ttyUSB0 the entry is
    // <interface>/ttyUSB0/tty/ttyUSB0, for ttyACM0 it is <interface>/tty/ttyACM0.
    void classTty(const std::string& tty, const std::string& port) {
        const std::string entry = port + "/tty/" + tty;
        file(entry + "/dev", "188:0");
        link(entry + "/device", port);
        link(roots.sys + "/class/tty/" + tty, entry);
        file(roots.dev + "/" + tty, "");
    }
    static void file(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        test::writeWholeFile(path, text + "\n");
    }
    static void link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(path).parent_path());
        // Absolute targets are directories and are created on demand, so drivers need no setup of
        // their own. The relative udev targets name files that already exist; creating them here
        // would make directories relative to the working directory of the test.
        if (target.rfind("../", 0) != 0) fs::create_directories(target);
        fs::create_symlink(target, path);
    }
};

const UsbAdapter ftdi{"1-2", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"};
// A clone with the very same serial number, on another USB port.
const UsbAdapter ftdiClone{"1-3", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"};
// Used with two ttys, for the case of several ports on one adapter.
const UsbAdapter quad{"1-4", "0403", "6011", "FTDI", "Quad_RS232-HS", "FT4QUAD", "ftdi_sio"};
// This one and its twin have no serial number and differ only in the USB port.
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
    // The temporary folder may itself lie behind a symbolic link, so the expected path is resolved
    // too.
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
    // No latency_timer file was written for this port, and -1 stands for that.
    EXPECT_EQ(modem.latencyTimerMs, -1);
    EXPECT_EQ(modem.byPath, byPathRoot + "pci-0000:00:14.0-usb-0:5:1.0-port0");

    const SerialDeviceIdentity uart = identifySerialDeviceAt(tree.dev("ttyS0"), tree.roots);
    EXPECT_FALSE(uart.usb);
    EXPECT_EQ(uart.driver, "serial8250");
    // Without a USB device above it, the port's own directory is the device. The path starts at
    // /sys, not at the temporary root.
    EXPECT_EQ(uart.sysfsDevice, "/sys/devices/platform/serial8250/ttyS0");
    EXPECT_EQ(uart.vendorId, "");
    EXPECT_EQ(uart.byId, "");

    // A name with no device behind it, and a file that no tty entry names
    // (a pseudo-terminal looks so): only the path is known.
    fs::create_directories(tree.roots.dev + "/pts");
    // The file exists, but no entry under class/tty is called "3".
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
    // The expected twins are given by by-path name, because that still tells adapters apart when
    // their serial numbers or by-id names are equal.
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
        // Compares the whole list, so a device that reported itself or a sibling port as a twin
        // would fail here.
        EXPECT_EQ(byPaths, c.twinByPaths);
    }
    // Of two adapters with one by-id name only one has the link.
    const SerialDeviceIdentity first = identifySerialDeviceAt(tree.dev("ttyACM0"), tree.roots);
    const SerialDeviceIdentity second = identifySerialDeviceAt(tree.dev("ttyACM1"), tree.roots);
    // Passes when exactly one of the two is empty, without saying which adapter holds the link.
    EXPECT_NE(first.byId.empty(), second.byId.empty());
}

TEST(DeviceIdentity, TheSettingsChooseTheDeviceByPathOrByThePortsAddress) {
    DeviceTree tree;
    tree.usb(ftdi, {"ttyUSB0"});
    tree.platformUart("ttyS0");
    // The lookups below take no roots argument, so the tree is installed for them here and taken
    // out again at the end, before it goes out of scope.
    useDeviceIdentityRoots(&tree.roots);
    DownloadSettings settings;
    settings.portNumber = 1;
    settings.baseAddress = 0x3F8;
    const SerialDeviceIdentity byAddress = serialDeviceIdentify(settings);
    // Found by matching 0x3F8 with the port file of ttyS0. The path is the machine's usual name,
    // without the temporary root, whereas a path given in the settings comes back as it was given.
    EXPECT_EQ(byAddress.path, "/dev/ttyS0");
    EXPECT_EQ(byAddress.driver, "serial8250");
    const std::string usbPath = tree.dev("ttyUSB0");
    // The address is still 0x3F8, so this also shows that a path wins over it. The named string
    // keeps the characters alive while the settings point to them.
    settings.devicePath = usbPath.c_str();
    const SerialDeviceIdentity byPath = serialDeviceIdentify(settings);
    EXPECT_EQ(byPath.path, usbPath);
    EXPECT_EQ(byPath.serialNumber, "A50285BI");
    EXPECT_EQ(serialDeviceTwins(byPath).size(), 0u);
    settings.devicePath = nullptr;
    // The port number is still 1, so an empty path here shows that the address decides and not the
    // number.
    settings.baseAddress = 0x2E8;  // no port there
    EXPECT_EQ(serialDeviceIdentify(settings).path, "");
    useDeviceIdentityRoots(nullptr);
}

}  // namespace
}  // namespace vup
