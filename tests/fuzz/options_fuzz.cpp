// The command line, any bytes in any arguments. The input is split at zero
// bytes: the first piece is the keys typed, the others are the arguments.
// Rules: every option gives one of its defined codes; the settings stay a
// combination the driver can use; and the whole run answers --help, -h or
// --version with 0, else ends with the first code that is not "proceed"
// without touching the port, or else downloads only after a Y.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/console_guard.h"
#include "control/downloader.h"
#include "control/options.h"
#include "fuzz_support.h"
#include "pc/serial_port.h"
#include "seam/interruptions.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "seam/test_hooks.h"
#include "support/virtual_fixture.h"
#include "support/virtual_line.h"

namespace vup::fuzz {
namespace {

constexpr std::size_t maximumArguments = 16;

struct CommandLine {
    std::string keys;
    std::vector<std::string> arguments;
};

CommandLine split(std::string_view text) {
    CommandLine line;
    std::size_t start = 0;
    bool first = true;
    while (start <= text.size() && line.arguments.size() < maximumArguments) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        std::string piece(text.substr(start, end - start));
        if (first) {
            line.keys = std::move(piece);
            first = false;
        } else {
            line.arguments.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return line;
}

// A port that cannot be had, counting the attempts.
int installs = 0;
PlatformStatus unreachableInstall(const DownloadSettings&) {
    ++installs;
    PlatformStatus refused;
    refused.problem = PlatformProblem::noSuchDevice;
    refused.detail = "vup: no such device";
    return refused;
}
void unreachableTransmit(std::uint8_t) { fail("a byte was sent to a port that was never opened"); }

const SerialBackend* unreachablePort() {
    static const SerialBackend backend = [] {
        SerialBackend unreachable = *test::virtualSerialBackend();
        unreachable.install = unreachableInstall;
        unreachable.transmit = unreachableTransmit;
        return unreachable;
    }();
    return &backend;
}

bool isOptionResult(ResultCode code) { return code >= Proceed && code <= SyntaxErrorI; }

void checkSettings() {
    const DownloadSettings& settings = downloadSettings;
    struct Rate {
        std::int16_t hundreds;
        std::uint8_t divisor;
    };
    constexpr Rate rates[] = {{96, 12}, {192, 6}, {384, 3}, {576, 2}, {1152, 1}};
    bool rateKnown = false;
    for (const Rate& rate : rates)
        rateKnown |= rate.hundreds == settings.rateHundreds && rate.divisor == settings.divisor;
    check(rateKnown, "the bit rate and its divisor are one of the five pairs");
    const std::uint8_t irq = settings.irq;
    check(irq == 2 || irq == 3 || irq == 4 || irq == 5 || irq == 7, "the interrupt line is 2, 3, 4, 5 or 7");
    check(settings.portNumber >= 1 && settings.portNumber <= customPortNumber, "the port is COM 1 to 4 or custom");
    struct Port {
        std::uint8_t irq;
        std::uint16_t baseAddress;
    };
    constexpr Port ports[] = {{4, 0x3F8}, {3, 0x2F8}, {4, 0x3E8}, {3, 0x2E8}};
    if (settings.portNumber != customPortNumber) {
        const Port& port = ports[settings.portNumber - 1];
        check(settings.irq == port.irq && settings.baseAddress == port.baseAddress,
              "a standard COM port keeps its own interrupt line and address");
    }
    check(settings.devicePath == nullptr || *settings.devicePath != '\0', "a device path is never empty");
    check(verbose == 0 || verbose == 1, "verbose is off or on");
    check(skipConfirm == 0 || skipConfirm == 1, "skipConfirm is off or on");
}

std::vector<char*> argumentVector(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The code parsing ends with, option by option.
ResultCode parseAll(const CommandLine& line) {
    for (const std::string& argument : line.arguments) {
        // Taken out before the slash options are read, wherever it stands.
        if (isAllowConsoleOption(argument.c_str())) continue;
        const ResultCode result = parseOption(argument.c_str());
        check(isOptionResult(result), "an option gives one of the codes 2 to 12");
        checkSettings();
        if (result != Proceed) return result;
    }
    return Proceed;
}

// The Linux user's questions, which any argument may ask.
bool asksForHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h" || argument == "--version") return true;
    }
    return false;
}

// --check, which any argument may ask for: the options around it are read
// as for a download, and nothing is opened.
bool asksForHostCheck(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--check") return true;
    }
    return false;
}

// The answer the confirmation prompt takes: the first Y or N, in any case.
bool confirmedByKeys(const std::string& keys) {
    for (char key : keys) {
        if (key == 'y' || key == 'Y') return true;
        if (key == 'n' || key == 'N') return false;
    }
    return false;
}

}  // namespace
}  // namespace vup::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vup;
    using namespace vup::fuzz;
    const InScratchDirectory scratch;  // no vel.cfg there
    FuzzInput input(data, size);
    const CommandLine line = split(input.rest());

    ResultCode parsed = Proceed;
    bool wouldAsk = false;
    {
        test::VirtualFixture fixture;
        consoleScriptKeys(line.keys);
        parsed = parseAll(line);
        wouldAsk = verbose != 0 && skipConfirm == 0;
    }
    ResultCode parsedAroundCheck = Proceed;
    if (asksForHostCheck(line.arguments)) {
        test::VirtualFixture fixture;
        CommandLine others = line;
        std::erase(others.arguments, std::string("--check"));
        parsedAroundCheck = parseAll(others);
    }

    test::VirtualFixture fixture;
    serialUseBackend(unreachablePort());
    installs = 0;
    consoleScriptKeys(line.keys);
    std::vector<std::string> arguments = line.arguments;
    arguments.insert(arguments.begin(), "vup");
    std::vector<char*> pointers = argumentVector(arguments);
    const int exitCode = runDownloader(static_cast<int>(arguments.size()), pointers.data());

    if (asksForHelp(line.arguments)) {
        check(exitCode == 0 && installs == 0, "--help, -h and --version answer with 0 and never open the port");
    } else if (asksForHostCheck(line.arguments)) {
        check(installs == 0, "--check never opens the port");
        if (parsedAroundCheck != Proceed) {
            check(exitCode == exitCodeFor(parsedAroundCheck), "--check stops at an option with that option's code");
        } else {
            check(exitCode == 0 || exitCode == HandshakeFailed || exitCode == ModemCodeCorrupted,
                  "--check ends with 0 or the code a download would end with");
        }
    } else if (parsed != Proceed) {
        check(exitCode == exitCodeFor(parsed), "a run that stops at an option exits with that option's code");
        check(installs == 0, "a run that stops at an option never opens the port");
    } else if (wouldAsk && !confirmedByKeys(line.keys)) {
        check(exitCode == UserAborted && installs == 0, "without a Y nothing is downloaded");
    } else {
        // No try at all where the port named is this machine's system console.
        check(exitCode == HandshakeFailed && installs <= 1, "a port that cannot be had is one try at most and code 15");
    }
    check(!serialInstalled() && !keyboardLocked(), "the port and the keyboard are given back");
    return 0;
}
