// A small sysfs and /dev tree laid out as the kernel and udev lay out the
// real ones, for the code that names a device from them. POSIX tests only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/device_identity.h"
#include "support/test_files.h"

namespace vup::test {

struct UsbAdapter {
    std::string port;                                         // "1-2"
    std::string vendor, product, manufacturer, name, serial;  // serial "" when the chip has none
    std::string interfaceDriver;                              // "ftdi_sio", "cdc_acm"
};

class DeviceTree {
public:
    DeviceTree() : folder("vup-devices") {
        roots.sys = folder.file("sys");
        roots.dev = folder.file("dev");
        roots.proc = folder.file("proc");
        std::filesystem::create_directories(roots.sys + "/class/tty");
        std::filesystem::create_directories(roots.dev + "/serial/by-id");
        std::filesystem::create_directories(roots.dev + "/serial/by-path");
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
        if (!adapter.serial.empty()) file(usbDevice + "/serial", adapter.serial);
        for (std::size_t index = 0; index < ttys.size(); ++index) {
            const std::string& tty = ttys[index];
            const std::string interface = usbDevice + "/" + adapter.port + ":1." + std::to_string(index);
            link(interface + "/driver", roots.sys + "/bus/usb/drivers/" + adapter.interfaceDriver);
            std::string port = interface;
            if (tty.rfind("ttyUSB", 0) == 0) {
                port = interface + "/" + tty;
                link(port + "/driver", roots.sys + "/bus/usb-serial/drivers/" + adapter.interfaceDriver);
                if (latencyMs >= 0) file(port + "/latency_timer", std::to_string(latencyMs));
            }
            classTty(tty, port);
            const std::string byPath =
                "pci-0000:00:14.0-usb-0:" + adapter.port.substr(2) + ":1." + std::to_string(index) + "-port0";
            link(roots.dev + "/serial/by-path/" + byPath, "../../" + tty);
            const std::string byId = "usb-" + adapter.manufacturer + "_" + adapter.name +
                                     (adapter.serial.empty() ? "" : "_" + adapter.serial) + "-if0" +
                                     std::to_string(index) + "-port0";
            // udev keeps one link per name: the adapter that came last has it.
            std::filesystem::remove(roots.dev + "/serial/by-id/" + byId);
            link(roots.dev + "/serial/by-id/" + byId, "../../" + tty);
        }
    }

    void platformUart(const std::string& tty) {
        const std::string port = roots.sys + "/devices/platform/serial8250/" + tty;
        link(port + "/driver", roots.sys + "/bus/platform/drivers/serial8250");
        classTty(tty, port);
        file(roots.sys + "/class/tty/" + tty + "/port", "0x3F8");
        file(roots.sys + "/class/tty/" + tty + "/type", "4");
    }

    // A UART on the PnP bus, as newer kernels show it: a port device of
    // their serial core between the tty and the UART's own device.
    void pnpUart(const std::string& tty, const std::string& base) {
        const std::string uart = roots.sys + "/devices/pnp0/00:0" + tty.substr(4);
        link(uart + "/driver", roots.sys + "/bus/pnp/drivers/serial");
        const std::string port = uart + "/00:00:0/00:00:0.0";
        link(port + "/driver", roots.sys + "/bus/serial-base/drivers/port");
        link(uart + "/00:00:0/driver", roots.sys + "/bus/serial-base/drivers/ctrl");
        classTty(tty, port);
        file(roots.sys + "/class/tty/" + tty + "/port", base);
        file(roots.sys + "/class/tty/" + tty + "/type", "4");
    }

    // The kernel's console: the ttys of sys/class/tty/console/active
    // ("tty0 ttyS0") and the lines of proc/consoles.
    void consoles(const std::string& active, const std::string& procConsoles) {
        file(roots.sys + "/class/tty/console/active", active);
        std::filesystem::create_directories(roots.proc);
        test::writeWholeFile(roots.proc + "/consoles", procConsoles);
    }

    std::string dev(const std::string& name) const { return roots.dev + "/" + name; }

    test::TemporaryDirectory folder;
    DeviceIdentityRoots roots;

private:
    void classTty(const std::string& tty, const std::string& port) {
        const std::string entry = port + "/tty/" + tty;
        file(entry + "/dev", "188:0");
        link(entry + "/device", port);
        link(roots.sys + "/class/tty/" + tty, entry);
        file(roots.dev + "/" + tty, "");
    }
    static void file(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::writeWholeFile(path, text + "\n");
    }
    static void link(const std::string& path, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (target.rfind("../", 0) != 0) std::filesystem::create_directories(target);
        std::filesystem::create_symlink(target, path);
    }
};

}  // namespace vup::test
