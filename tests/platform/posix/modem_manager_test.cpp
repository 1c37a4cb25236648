// ModemManager held off the device for the whole download, against a
// stand-in of the service (python3-dbusmock) on a private bus that the
// program is pointed at with DBUS_SYSTEM_BUS_ADDRESS, so nothing here needs
// or touches a ModemManager on this machine. The runs are in process, over
// the virtual line, with a USB adapter in a small device tree.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "seam/device_facts.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/file_redirect.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/virtual_fixture.h"

namespace vup {
namespace {

using test::ChildProcess;
using test::SimTime;

constexpr const char* python = "/usr/bin/python3";
constexpr const char* busDaemon = "/usr/bin/dbus-daemon";
const std::string uid = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

bool toolsPresent() {
    return ::access(busDaemon, X_OK) == 0 &&
           test::commandOutput(std::string(python) + " -c 'import dbusmock; print(1)' 2>/dev/null") == "1\n";
}

// A bus of the test's own, and on it, when asked, the stand-in.
class PrivateBus {
public:
    PrivateBus() : folder("vup-bus") {
        address = "unix:path=" + folder.file("bus");
        daemon = std::make_unique<ChildProcess>(
            busDaemon, std::vector<std::string>{"--session", "--nofork", "--print-address", "--address=" + address},
            ChildProcess::Input::devNull, std::chrono::seconds(600));
        up = daemon->readUntil("\n");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vup-test-bus", 1); }

    // `refuse`: an error name every InhibitDevice call gets.
    bool startStandIn(const std::string& refuse = "") {
        const std::string parameters =
            "{\"log\": \"" + log() + "\", \"modems\": [\"" + uid + "\"], \"refuse\": \"" + refuse + "\"}";
        standIn = std::make_unique<ChildProcess>(
            python,
            std::vector<std::string>{"-m", "dbusmock", "--system", "--template",
                                     VUP_SOURCE_DIR "/tests/support/modem_manager_standin.py", "-p", parameters},
            ChildProcess::Input::devNull, std::chrono::seconds(600));
        return standIn->readUntil("ready");
    }

    std::string log() const { return folder.file("standin.log"); }
    std::string calls() const { return test::readWholeFile(log()); }
    // The stand-in's own view: the device's last word is an inhibit.
    bool inhibited() const {
        const std::string all = calls();
        const std::size_t last = all.rfind(uid + "\n");
        if (last == std::string::npos) return false;
        const std::size_t lineStart = all.rfind('\n', last == 0 ? 0 : last - 1);
        return all.compare(lineStart == std::string::npos ? 0 : lineStart + 1, 8, "inhibit ") == 0;
    }

    test::TemporaryDirectory folder;
    std::string address;
    bool up = false;
    std::unique_ptr<ChildProcess> daemon;
    std::unique_ptr<ChildProcess> standIn;
};

// The simulated modem, asking the stand-in at its first byte, every 8 KiB
// after it and at each byte it sends, whether the device is held off.
class WatchingModem : public test::ModemFarEnd {
public:
    WatchingModem(const vup::sim::ModemConfig& config, const PrivateBus& bus) : ModemFarEnd(config), bus(bus) {}

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        ++pcBytes;
        if (pcBytes == 1 || pcBytes % 8192 == 0) look();
        if (atPcByte) atPcByte(pcBytes);
        ModemFarEnd::receive(byte, pcBaud, now);
    }
    bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) override {
        const bool sending = ModemFarEnd::takeOutput(now, byte, baud);
        if (sending) look();
        return sending;
    }

    std::function<void(std::int64_t)> atPcByte;
    std::int64_t pcBytes = 0;
    int looks = 0;
    int heldLooks = 0;

private:
    void look() {
        ++looks;
        if (bus.inhibited()) ++heldLooks;
    }
    const PrivateBus& bus;
};

class ModemManagerHold : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VUP_HAVE_SD_BUS
        GTEST_SKIP() << "built without libsystemd: nothing to hold ModemManager off with";
#endif
        if (!toolsPresent()) GTEST_SKIP() << "python3-dbusmock or dbus-daemon missing (scripts/setup.sh installs them)";
        tree.usb(test::UsbAdapter{"1-2", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"},
                 {"ttyUSB0"});
        devicePath = tree.dev("ttyUSB0");
    }

    // One run of `vup /q /d=...`, with the adapter's tree in place.
    int run(test::FarEnd& modem, std::string& errors) {
        test::VirtualFixture fixture(modem);
        useDeviceIdentityRoots(&tree.roots);
        test::FileRedirect standardError(STDERR_FILENO, "");
        const int exitCode = test::runProgram({"/q", "/d=" + devicePath});
        errors = standardError.content();
        output = fixture.output();
        return exitCode;
    }

    test::DeviceTree tree;
    std::string devicePath;
    std::string output;
};

struct HeldRun {
    const char* name;
    std::function<void(vup::sim::ModemConfig&)> fault;
    // At this PC byte (0: never) the device goes away or SIGTERM comes.
    std::int64_t loseDeviceAt;
    std::int64_t terminateAt;
    int exitCode;
};

TEST_F(ModemManagerHold, HeldOffFromTheFirstByteToTheLastAndReleasedHoweverTheRunEnds) {
    const HeldRun runs[] = {
        {"success", nullptr, 0, 0, 0},
        {"the modem reports an error early in the loader",
         [](vup::sim::ModemConfig& c) {
             c.statusAfter = {true, 100, vup::sim::StreamChoice::loader};
         },
         0, 0, 0x1B},
        {"the device goes away in the loader", nullptr, 2000, 0, 15},
        // Held until the download is over, which it finishes first.
        {"SIGTERM in the loader", nullptr, 0, 2000, 0},
    };
    for (const HeldRun& expected : runs) {
        SCOPED_TRACE(expected.name);
        PrivateBus bus;
        ASSERT_TRUE(bus.up);
        ASSERT_TRUE(bus.startStandIn());
        vup::sim::ModemConfig config;
        if (expected.fault) expected.fault(config);
        WatchingModem modem(config, bus);
        modem.atPcByte = [&](std::int64_t count) {
            if (count == expected.loseDeviceAt) test::lineLoseDevice();
            if (count == expected.terminateAt) std::raise(SIGTERM);
        };
        std::string errors;
        EXPECT_EQ(run(modem, errors), expected.exitCode);
        EXPECT_GT(modem.looks, 2);

        EXPECT_EQ(modem.heldLooks, modem.looks) << "the device was not held off for the whole download";
        EXPECT_EQ(bus.calls(), "inhibit " + uid + "\nrelease " + uid + "\n");
        EXPECT_EQ(errors.find("ModemManager"), std::string::npos) << errors;
        EXPECT_FALSE(modemManagerHolding());
    }
}

TEST_F(ModemManagerHold, AKilledProgramLeavesNothingHeldOff) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up);
    ASSERT_TRUE(bus.startStandIn());
    useDeviceIdentityRoots(&tree.roots);
    const SerialDeviceIdentity device = serialDeviceIdentify([&] {
        DownloadSettings settings;
        settings.devicePath = devicePath.c_str();
        return settings;
    }());
    useDeviceIdentityRoots(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The hold lives on this process's own connection, so it dies with it.
        if (modemManagerInhibit(device).state == ModemManagerState::held) ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the stand-in did not hold the device off";
    const std::string expected = "inhibit " + uid + "\ndropped " + uid + "\n";
    // The bus tells the stand-in of the lost caller a moment later.
    for (int look = 0; look < 500 && bus.calls() != expected; ++look) ::usleep(10'000);
    EXPECT_EQ(bus.calls(), expected);
}

TEST_F(ModemManagerHold, NoBusNoServiceOrARefusalLeaveTheRunAsItWas) {
    const std::string blockEraseWhy = "reported a block erase error after 111 of the loader's 6187 bytes\n";
    // The run as it goes with no device to name: nothing is asked of anyone.
    vup::sim::ModemConfig config;
    config.statusAfter = {true, 100, vup::sim::StreamChoice::loader};
    std::string plainOutput;
    {
        test::ModemFarEnd modem(config);
        test::VirtualFixture fixture(modem);
        test::FileRedirect standardError(STDERR_FILENO, "");
        EXPECT_EQ(test::runProgram({"/q", "/d=/nonexistent/ttyUSB0"}), 0x1B);
        plainOutput = fixture.output();
        EXPECT_EQ(standardError.content(), "vup: the modem on /nonexistent/ttyUSB0 " + blockEraseWhy);
    }
    struct Case {
        const char* name;
        bool bus;
        bool standIn;
        std::string refuse;
        std::string errors;
    };
    const Case cases[] = {
        {"no bus", false, false, "", ""},
        {"a bus without ModemManager", true, false, "", ""},
        {"ModemManager refuses", true, true, "org.freedesktop.ModemManager1.Error.Core.Unauthorized",
         "vup: note: ModemManager did not agree to keep off " + devicePath +
             ": not permitted: Refused by the stand-in\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrivateBus> bus;
        if (c.bus) {
            bus = std::make_unique<PrivateBus>();
            ASSERT_TRUE(bus->up);
            if (c.standIn) {
                ASSERT_TRUE(bus->startStandIn(c.refuse));
            }
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vup-test-bus", 1);
        }
        test::ModemFarEnd modem(config);
        std::string errors;
        EXPECT_EQ(run(modem, errors), 0x1B);
        EXPECT_EQ(output, plainOutput);
        EXPECT_EQ(errors, c.errors + "vup: the modem on " + devicePath + " " + blockEraseWhy);
        EXPECT_FALSE(modemManagerHolding());
    }
}

}  // namespace
}  // namespace vup
