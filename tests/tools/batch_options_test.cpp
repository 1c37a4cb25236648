// vup-batch's command line and device list: its own options, the vup
// options every run takes (and those that cannot apply to many devices),
// the USB adapters by their port, and the names in the table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_options.h"
#include "device_list.h"
#include "support/test_files.h"
#include "vup_child.h"

namespace vup::batch {
namespace test = vup::test;
namespace {

// Clears the options and the error before parsing, so that one test can parse several command
// lines without values from an earlier one showing up in a later check.
ParseOutcome parse(const std::vector<std::string>& arguments, BatchOptions& options, std::string& error) {
    options = BatchOptions{};
    error.clear();
    return parseBatchOptions(arguments, options, error);
}

TEST(BatchOptions, TakesItsOwnOptionsTheVupOptionsAndTheDevices) {
    BatchOptions options;
    std::string error;
    // Options and devices may be mixed in any order, and a value may follow its option after a
    // space or an equals sign. Both /b=115200 and /dev/ttyUSB0 start with a slash, yet the first
    // is a vup option and the second a device.
    ASSERT_EQ(parse({"--jobs", "2", "--max-failures=1", "/b=115200", "/P", "--report", "runs.jsonl", "/dev/ttyUSB0",
                     "--log-dir=logs", "-j", "3", "--trace", "--vup", "/opt/vup", "dev/ttyS9", "--", "--odd", "/Q"},
                    options, error),
              ParseOutcome::run)
        << error;
    // --jobs 2 came first and -j 3 later: they set the same value and the last one wins.
    EXPECT_EQ(options.jobs, 3);
    EXPECT_EQ(options.maxFailures, 1);
    EXPECT_EQ(options.reportPath, "runs.jsonl");
    EXPECT_EQ(options.logDir, "logs");
    EXPECT_EQ(options.vupProgram, "/opt/vup");
    EXPECT_TRUE(options.trace);
    EXPECT_FALSE(options.allUsb);
    // The vup options are kept as typed and in order, lower case included. The /Q after -- is not
    // among them.
    EXPECT_EQ(options.vupOptions, (std::vector<std::string>{"/b=115200", "/P"}));
    // Everything after -- is a device, even --odd and /Q, which would otherwise be taken for
    // options.
    EXPECT_EQ(options.devices, (std::vector<std::string>{"/dev/ttyUSB0", "dev/ttyS9", "--odd", "/Q"}));

    VupLaunch launch;
    launch.vupOptions = options.vupOptions;
    // The device goes first as /D=, then the options as given, then a /Q that nobody asked for on
    // this command line: vupArguments adds it itself.
    EXPECT_EQ(vupArguments(launch, "/dev/ttyUSB0"),
              (std::vector<std::string>{"/D=/dev/ttyUSB0", "/b=115200", "/P", "/Q"}));

    // --all-usb takes the place of named devices, so an empty device list is no error here.
    ASSERT_EQ(parse({"--all-usb"}, options, error), ParseOutcome::run) << error;
    EXPECT_TRUE(options.allUsb);
    // Help is answered even when a device has already been named.
    EXPECT_EQ(parse({"/dev/ttyUSB0", "--help"}, options, error), ParseOutcome::help);
    EXPECT_EQ(parse({"-h"}, options, error), ParseOutcome::help);
    // --version settles the outcome before /X, an unknown option that is refused elsewhere, can
    // turn it into an error.
    EXPECT_EQ(parse({"--version", "/X"}, options, error), ParseOutcome::version);
    // After -- even --help is a device name, so this is an ordinary run.
    EXPECT_EQ(parse({"--", "--help"}, options, error), ParseOutcome::run);
}

TEST(BatchOptions, RefusesWhatCannotApplyToEveryDevice) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // From the third case on there is a device, a, so that the missing-device error cannot hide
    // the one being tested. The messages quote the argument as typed for vup options, but name
    // vup-batch's own options in the long form with a space: -j two is reported as --jobs two. An
    // empty value, as in --report=, counts as no value.
    const Case cases[] = {
        {{}, "vup-batch: no devices: name them, or give --all-usb (vup-batch --help)"},
        {{"/B=115200"}, "vup-batch: no devices: name them, or give --all-usb (vup-batch --help)"},
        {{"/D=/dev/ttyUSB0", "a"},
         "vup-batch: /D=/dev/ttyUSB0 names a port; name each device on the command line instead"},
        {{"/c=1", "a"}, "vup-batch: /c=1 names a port; name each device on the command line instead"},
        {{"/A=3F8", "a"}, "vup-batch: /A=3F8 names a port; name each device on the command line instead"},
        {{"/I=4", "a"}, "vup-batch: /I=4 names a port; name each device on the command line instead"},
        {{"/?", "a"}, "vup-batch: /? is for vup alone; vup-batch --help says what vup-batch takes"},
        {{"/VEL", "a"}, "vup-batch: /VEL is for vup alone; vup-batch --help says what vup-batch takes"},
        {{"/B=12345", "a"}, "vup-batch: /B=12345: the rate is 9600, 19200, 38400, 57600 or 115200"},
        {{"/B", "a"}, "vup-batch: /B: give the rate as /B=rate"},
        {{"/Q=1", "a"}, "vup-batch: /Q=1: /Q takes no value"},
        {{"/X", "a"}, "vup-batch: /X: unknown vup option (vup-batch passes /B=rate, /P and /Q on)"},
        {{"--jobs", "0", "a"}, "vup-batch: --jobs 0: give a whole number from 1"},
        {{"-j", "two", "a"}, "vup-batch: --jobs two: give a whole number from 1"},
        {{"--max-failures=-1", "a"}, "vup-batch: --max-failures -1: give a whole number from 1"},
        {{"a", "--jobs"}, "vup-batch: --jobs needs a value"},
        {{"--report=", "a"}, "vup-batch: --report needs a value"},
        {{"--colour", "a"}, "vup-batch: --colour: unknown option (vup-batch --help lists them)"},
        {{"", "a"}, "vup-batch: an empty device name"},
    };
    for (const Case& test : cases) {
        BatchOptions options;
        std::string error;
        EXPECT_EQ(parse(test.arguments, options, error), ParseOutcome::error) << test.error;
        // The whole text is compared, so a change of wording in the parser has to be made in this
        // table too.
        EXPECT_EQ(error, test.error);
    }
}

TEST(BatchDevices, AllUsbTakesEachUsbAdapterOnceByItsPort) {
    test::TemporaryDirectory folder{"vup-batch-devices"};
    ASSERT_TRUE(folder.made());
    const std::filesystem::path dev = folder.path() / "dev";
    const std::filesystem::path byPath = folder.path() / "by-path";
    std::filesystem::create_directories(dev);
    std::filesystem::create_directories(byPath);
    // Empty regular files serve as the ttys: the checks below are about names and links, and no
    // line is opened.
    for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0"}) test::writeWholeFile(dev / tty, "");
    // Two identical adapters on two ports; a newer udev's second link to
    // the first; an on-board port that is no USB device.
    std::filesystem::create_symlink(dev / "ttyUSB1", byPath / "pci-0000:00:14.0-usb-0:1.4:1.0-port0");
    std::filesystem::create_symlink(dev / "ttyUSB0", byPath / "pci-0000:00:14.0-usb-0:1.2:1.0-port0");
    std::filesystem::create_symlink(dev / "ttyUSB0", byPath / "pci-0000:00:14.0-usbv2-0:1.2:1.0-port0");
    std::filesystem::create_symlink(dev / "ttyACM0", byPath / "pci-0000:00:14.0-usb-0:3:1.0");
    std::filesystem::create_symlink(dev / "ttyS0", byPath / "pnp-0000:00-serial-0");
    // The links were made with port 1.4 before port 1.2, but the result must come in the order of
    // the link names, not of creation or of tty names. ttyUSB0 has two links and appears once,
    // under its usb- name; the pnp link is left out.
    const std::vector<std::string> found = usbSerialAdapters(byPath.string());
    const std::string base = byPath.string() + "/";
    EXPECT_EQ(found, (std::vector<std::string>{base + "pci-0000:00:14.0-usb-0:1.2:1.0-port0",
                                               base + "pci-0000:00:14.0-usb-0:1.4:1.0-port0",
                                               base + "pci-0000:00:14.0-usb-0:3:1.0"}));
    // A missing by-path folder means no adapters, not a failure.
    EXPECT_TRUE(usbSerialAdapters((folder.path() / "none").string()).empty());

    // A by-path name loses everything before its usb- part; the other names are cut to the last
    // part of the path.
    EXPECT_EQ(shortNames({"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0", "/dev/ttyUSB3",
                          "/dev/serial/by-id/usb-Bench_Quad_A1-if00-port0"}),
              (std::vector<std::string>{"usb-0:1.2:1.0-port0", "ttyUSB3", "usb-Bench_Quad_A1-if00-port0"}));
    // Both first paths would shorten to modem, so these two stay whole and the table can tell them
    // apart; other clashes with nothing and is shortened.
    EXPECT_EQ(shortNames({"/a/modem", "/b/modem", "/c/other"}),
              (std::vector<std::string>{"/a/modem", "/b/modem", "other"}));

    EXPECT_EQ(sameDeviceTwice({(dev / "ttyUSB0").string(), (dev / "ttyUSB1").string()}), "");
    // The second name is a link to the first, so comparing the text would miss it. The message
    // gives both names as typed and, in brackets, the device they lead to.
    EXPECT_EQ(sameDeviceTwice({(dev / "ttyUSB0").string(), base + "pci-0000:00:14.0-usb-0:1.2:1.0-port0"}),
              "vup-batch: " + (dev / "ttyUSB0").string() + " and " + base +
                  "pci-0000:00:14.0-usb-0:1.2:1.0-port0 are the same device (" + (dev / "ttyUSB0").string() +
                  "): two downloads cannot share a line");
    // Neither path exists, yet the two must still be matched once the .. is worked out, as
    // /absent/../absent/tty9 comes to /absent/tty9.
    EXPECT_NE(sameDeviceTwice({"/absent/tty9", "/absent/../absent/tty9"}), "");
}

}  // namespace
}  // namespace vup::batch
