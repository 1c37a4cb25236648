// The adapter named where the device is shown: on the settings screen, in
// the messages about the device, and the warning for look-alikes, with the
// screen's own lines kept as they were.
#include <cstdint>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

#include <string>

#include "common/settings.h"
#include "control/device_naming.h"
#include "control/screens.h"
#include "pc/serial_port.h"
#include "seam/device_description.h"
#include "seam/device_facts.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "seam/test_hooks.h"
#include "support/device_tree.h"
#include "support/file_redirect.h"
#include "support/program_state.h"
#include "support/run_program.h"

namespace vup {
namespace {

using test::UsbAdapter;

// The same ids, product and serial number as `clone`, at another port (1-2 against 1-3): only the
// by-path name tells the two apart. `other` differs in ids and serial number, so it must never be
// listed as a look-alike.
const UsbAdapter ftdi{"1-2", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"};
const UsbAdapter clone{"1-3", "0403", "6001", "FTDI", "FT232R_USB_UART", "A50285BI", "ftdi_sio"};
const UsbAdapter other{"1-4", "10c4", "ea60", "Silicon_Labs", "CP2102_USB_to_UART", "0001", "cp210x"};

// A port that is always in use, so that a run ends at the install.
PlatformStatus refuse(const DownloadSettings&) {
    // The detail text is what the tests expect on standard error, unchanged and as a line of its
    // own.
    PlatformStatus status;
    status.problem = PlatformProblem::inUse;
    status.detail = "vup: cannot use the test port: in use by another program";
    return status;
}
void nothing() {}
void nothingWith(std::uint8_t) {}
bool drained() { return true; }
// The entries are matched by position, so their order must follow SerialBackend's. Only the first
// one has an outcome the tests look at; the rest fill their places without touching any hardware,
// and `drained` answers true so that a wait on it would end at once.
constexpr SerialBackend refusingPort{refuse, nothing, nothingWith, nothingWith, nothing, drained, nullptr, nullptr};

// Each test gets its own device tree holding `ftdi` as ttyUSB0 and `other` as ttyUSB2. The clone
// is left out here, so a test that wants look-alikes plugs it in itself.
class DeviceNaming : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree's adapter must never be asked of this machine's ModemManager.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vup-test-bus", 1);
        test::resetProgramState();
        // The 16 is the latency timer in milliseconds that the trace line test expects to read
        // back.
        tree.usb(ftdi, {"ttyUSB0"}, 16);
        tree.usb(other, {"ttyUSB2"});
        // Hands out a pointer into this fixture's `tree`, as the next line does with `output`.
        // Both have to be taken back in TearDown, which runs before the members are destroyed.
        useDeviceIdentityRoots(&tree.roots);
        consoleCapture(&output);
    }
    void TearDown() override {
        consoleResetForTest();
        useDeviceIdentityRoots(nullptr);
        resetSettings();
    }
    // `port` is the part of the adapter's bus position after the dash: "2" for `ftdi` at 1-2, "3"
    // for the clone at 1-3, "4" for `other` at 1-4.
    std::string byPath(const char* port) const {
        return tree.roots.dev + "/serial/by-path/pci-0000:00:14.0-usb-0:" + port + ":1.0-port0";
    }

    test::DeviceTree tree;
    std::string output;
};

TEST_F(DeviceNaming, TheSettingsScreenNamesTheAdapterAndItsLookAlikesBelowTheDevice) {
    tree.usb(clone, {"ttyUSB1"});
    const std::string path = tree.dev("ttyUSB0");
    // The setting is a bare pointer into `path`, so the string has to stay alive and unchanged
    // until the screen has been shown.
    downloadSettings.devicePath = path.c_str();
    // One scripted key answers the prompt; "n" ends it with UserAborted, and no port is needed.
    consoleScriptKeys("n");
    EXPECT_EQ(confirmSettings(), UserAborted);
    // The device appears as the user named it, the look-alike by its resolved path. COM Port stays
    // at the default 2 because only the path was set, and the path takes the place of the IRQ and
    // base address lines.
    EXPECT_EQ(output,
              "\n\nCurrent Settings :\n\n"
              "  COM Port   : 2\n"
              "  Device     : " +
                  path +
                  "\n"
                  "  Adapter    : USB adapter 0403:6001 FTDI FT232R_USB_UART, serial A50285BI, driver ftdi_sio\n"
                  "  By path    : " +
                  byPath("2") +
                  "\n"
                  "  Look-alike : " +
                  std::filesystem::canonical(tree.dev("ttyUSB1")).string() + ", by path " + byPath("3") +
                  " (the same serial number A50285BI)\n"
                  "  Bit Rate   : 57600 bps\n\n"
                  "DOWNLOAD USING THESE SETTINGS? (Y/N) : N\n");
}

TEST_F(DeviceNaming, AMessageAboutTheDeviceIsFollowedByWhatItIs) {
    // The clone is present for all the cases, yet only ttyUSB0 draws the warning. That ttyUSB2
    // gets none shows that the match is on the adapter and not on there being several of them.
    tree.usb(clone, {"ttyUSB1"});
    serialUseBackend(&refusingPort);
    const std::string realUsb0 = std::filesystem::canonical(tree.dev("ttyUSB0")).string();
    const std::string realUsb1 = std::filesystem::canonical(tree.dev("ttyUSB1")).string();
    struct Case {
        std::string device;
        std::string errors;
    };
    // The order of the lines counts: the warning comes before the port is tried, the port's own
    // message next, and the line saying what the device is last.
    const Case cases[] = {
        // Quiet: no screen named the look-alikes, so standard error does.
        {"ttyUSB0",
         "vup: warning: " + realUsb0 + " (by path " + byPath("2") +
             ") has look-alikes on this machine; make sure it is the modem to rewrite, and name it by its by-path "
             "link:\n"
             "vup:   " +
             realUsb1 + ", by path " + byPath("3") +
             " (the same serial number A50285BI)\n"
             "vup: cannot use the test port: in use by another program\n"
             "vup: " +
             realUsb0 + " is USB adapter 0403:6001 FTDI FT232R_USB_UART, serial A50285BI, driver ftdi_sio; by path " +
             byPath("2") + "\n"},
        {"ttyUSB2",
         "vup: cannot use the test port: in use by another program\n"
         "vup: " +
             std::filesystem::canonical(tree.dev("ttyUSB2")).string() +
             " is USB adapter 10c4:ea60 Silicon_Labs CP2102_USB_to_UART, serial 0001, driver cp210x; by path " +
             byPath("4") + "\n"},
        // Nothing known of it: the message stands alone.
        {"pts/7", "vup: cannot use the test port: in use by another program\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // A new redirect for each case, so that the content compared below is from this run alone.
        test::FileRedirect standardError(STDERR_FILENO, "");
        // 15 is the exit status of HandshakeFailed, which a port that cannot be installed ends
        // with.
        EXPECT_EQ(test::runProgram({"/q", "/d=" + tree.dev(c.device)}), 15);
        EXPECT_EQ(standardError.content(), c.errors);
        resetSettings();
    }
}

// The kernel's console, by either of its lists, is no modem's line unless
// the user says so: the run opens nothing, and says why.
TEST_F(DeviceNaming, TheSystemConsoleTakesNoDownloadWithoutAllowConsole) {
    tree.platformUart("ttyS0");
    tree.platformUart("ttyS1");
    // Each list names a serial port that the other lacks: ttyS0 is only in the first, ttyS1 only
    // in the second. The first two checks below therefore prove one list each, and ttyUSB0, in
    // neither, proves that not every port counts as a console.
    tree.consoles("tty0 ttyS0", "ttyS1                -W- (E  p a)    4:65\ntty0                 -WU (EC p  )    4:1\n");
    EXPECT_TRUE(identifySerialDeviceAt(tree.dev("ttyS0"), tree.roots).systemConsole);
    EXPECT_TRUE(identifySerialDeviceAt(tree.dev("ttyS1"), tree.roots).systemConsole);
    EXPECT_FALSE(identifySerialDeviceAt(tree.dev("ttyUSB0"), tree.roots).systemConsole);
    serialUseBackend(&refusingPort);
    const std::string console = std::filesystem::canonical(tree.dev("ttyS0")).string();
    struct Case {
        std::vector<std::string> arguments;
        std::string firstError;
    };
    const Case cases[] = {
        {{"/q", "/d=" + tree.dev("ttyS0")},
         "vup: " + console +
             " is the system console (the kernel writes its messages there, a login may listen there): a download "
             "would send the wake sequence to the console; name the modem's own device, or add --allow-console if "
             "the modem really hangs there\n"},
        // Told so, the run goes on to the port (which the test's backend refuses).
        {{"--allow-console", "/q", "/d=" + tree.dev("ttyS0")},
         "vup: cannot use the test port: in use by another program\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        test::FileRedirect standardError(STDERR_FILENO, "");
        // Both cases end with 15, the first refused as a console and the second by the backend, so
        // the status cannot tell them apart; the first error line does.
        EXPECT_EQ(test::runProgram(c.arguments), 15);
        const std::string errors = standardError.content();
        // Keeps the first line with its newline, as a line describing the device may follow. With
        // no newline at all, npos + 1 wraps to 0 and the result is empty, which fails the
        // comparison.
        EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), c.firstError);
        // The last case passes --allow-console while the check below starts without it, so the
        // defaults are put back in between.
        resetSettings();
    }
    // The check says it before any download.
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        // The capture appends, so text left from the run before could satisfy the search below.
        output.clear();
        std::vector<std::string> arguments{"--check", "/d=" + tree.dev("ttyS0")};
        if (allowed) arguments.push_back("--allow-console");
        test::runProgram(arguments);
        EXPECT_NE(output.find(allowed ? "  note  console: the device is the system console; --allow-console lets"
                                      : "  FAIL  console: " + console + " is the system console"),
                  std::string::npos)
            << output;
        resetSettings();
    }
}

TEST_F(DeviceNaming, TheTraceLineHasTheStableNamesAndTheLatencyTimer) {
    // The device is named by its by-id link here, so the summary has to show the name as given,
    // then the resolved path after the equals sign, and the link again among the stable names.
    const std::string byId = tree.roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const SerialDeviceIdentity device = identifySerialDeviceAt(byId, tree.roots);
    EXPECT_EQ(deviceSummary(device),
              byId + " = " + std::filesystem::canonical(tree.dev("ttyUSB0")).string() +
                  ": USB adapter 0403:6001 FTDI FT232R_USB_UART, serial A50285BI, driver ftdi_sio, latency timer 16 "
                  "ms; by id " +
                  byId + "; by path " + byPath("2"));
    // The device's own strings cannot move the cursor.
    SerialDeviceIdentity hostile;
    // Filled in by hand, without the tree. The escape byte becomes one question mark while the
    // printable "[2J" after it stays, and the serial number left unset is reported as missing.
    hostile.usb = true;
    hostile.product = "Modem\x1b[2J";
    hostile.path = "/dev/ttyUSB0";
    EXPECT_EQ(adapterDescription(hostile), "USB adapter Modem?[2J, no serial number");
}

}  // namespace
}  // namespace vup
