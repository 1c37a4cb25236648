// vup --check on POSIX: the device is looked at through stat(2), access(2),
// sysfs and /proc only. It is never opened: opening a serial port raises
// DTR (Linux does so even for a non-blocking open while a rate is set),
// and a modem may take that as the host's first word.
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/line_rate.h"
#include "common/settings.h"
#include "platform/posix/permission_advice.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/serial_device_lookup.h"
#include "seam/device_description.h"
#include "seam/device_facts.h"
#include "seam/platform_status.h"
#include "seam/xoff_choice.h"

namespace vup {

namespace {

// Unix98 pseudo-terminal slaves.
constexpr unsigned ptySlaveMajorFirst = 136;
// Both ends of the range count: kindOf compares with >= and <=, so majors 136 and 143 are
// pseudo-terminals and 144 is not.
constexpr unsigned ptySlaveMajorLast = 143;

// Drivers whose ports take every rate from 9,600 to 115,200 bps.
constexpr std::string_view driversTakingEveryRate[] = {
    "serial8250",  "serial",     "8250",    "ftdi_sio",  "cp210x",
    "ch341",       "ch341-uart", "pl2303",  "cdc_acm",   "ti_usb_3410_5052",
    "io_edgeport", "mos7840",    "mos7720", "keyspan",   "oti6858",
    "ark3116",     "f81232",     "f81534",  "xr_serial", "usb_serial_simple",
    "option",      "qcserial",
};

// The kind decides how far hostCheckFindings goes. terminalWithoutLine and notTerminal end the
// check with a blocking finding; the other three go on, unknown with a note, because sysfs could
// not settle the matter.
enum class DeviceKind { pseudoTerminal, serialPort, terminalWithoutLine, notTerminal, unknown };

// Collects findings in the order they are added, which is the order the caller gets them in;
// nothing is sorted or merged, so one topic can appear more than once.
struct Findings {
    std::vector<HostFinding> list;
    void add(HostFindingLevel level, std::string topic, std::string text) {
        list.push_back(HostFinding{level, std::move(topic), std::move(text)});
    }
};

// Strips the prefix only where the message starts with it, and only once: "vup: no port" becomes
// "no port". A message shorter than the prefix compares unequal and comes back whole.
std::string withoutProgramName(const std::string& message) {
    constexpr std::string_view prefix = "vup: ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// Looks the devices up anew at each call, so it is used only in findings that end the check, where
// the user needs another name to try.
std::string deviceList() {
    const std::vector<std::string> devices = listSerialDevices(sysClassTtyRoot);
    return devices.empty() ? "no serial devices found on this machine"
                           : "serial devices here: " + joinDeviceList(devices);
}

// Tells the kind from the device number alone, without opening anything. The pseudo-terminal
// majors are tested first, so those never depend on sysfs. For the rest, the sysfs entry for
// major:minor must belong to the tty subsystem, and a "device" entry beside it shows that hardware
// stands behind the terminal.
DeviceKind kindOf(const struct stat& status) {
    const unsigned majorNumber = major(status.st_rdev);
    if (majorNumber >= ptySlaveMajorFirst && majorNumber <= ptySlaveMajorLast) return DeviceKind::pseudoTerminal;
    const std::string entry =
        "/sys/dev/char/" + std::to_string(majorNumber) + ":" + std::to_string(minor(status.st_rdev));
    char subsystem[4096];
    // readlink does not end the text with a null, so one byte of the buffer is kept free for the
    // terminator written below.
    const ssize_t length = ::readlink((entry + "/subsystem").c_str(), subsystem, sizeof subsystem - 1);
    // A link that is missing or cannot be read proves nothing about the device, so the answer is
    // unknown and not notTerminal, which would block.
    if (length <= 0) return DeviceKind::unknown;
    subsystem[length] = '\0';
    const std::string_view name(subsystem);
    // Only the last part of the link's target counts: "../../class/tty" gives "tty". Without a
    // slash, rfind returns npos, and npos + 1 wraps to 0, so the whole name is compared.
    if (name.substr(name.rfind('/') + 1) != "tty") return DeviceKind::notTerminal;
    return ::access((entry + "/device").c_str(), F_OK) == 0 ? DeviceKind::serialPort : DeviceKind::terminalWithoutLine;
}

// Names what was found in place of a character device. The caller has already ruled character
// devices out; one passed here would fall through to the last answer.
std::string fileKind(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return "a regular file";
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISBLK(status.st_mode)) return "a block device";
    return "not a device";
}

// The parentheses are part of the match, so a process whose name merely begins with ModemManager
// is not taken for it.
bool isModemManager(const std::string& process) { return process.find("(ModemManager)") != std::string::npos; }

void checkAccess(const std::string& path, Findings& findings) {
    // AT_EACCESS asks for the effective user and group, the ones a later open is judged by; plain
    // access() would ask for the real ones. Reading and writing must both be allowed.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) {
        findings.add(HostFindingLevel::ok, "access", "vup may read and write it");
        return;
    }
    // Kept at once, since the string building and the look-up below may change errno.
    const int error = errno;
    std::string text = "vup may not read and write it (" + std::string(std::strerror(error)) + ")";
    DeviceAccess access;
    // Advice on permissions is added only for EACCES; with another error, changing the device's
    // permissions would not be the answer. If the device's access details cannot be read, the
    // finding keeps the bare error text.
    if (error == EACCES && readDeviceAccess(path, access)) text += permissionAdvice(access);
    findings.add(HostFindingLevel::blocks, "access", text);
}

// Reports the lock holder and the other users separately, so two blocking findings can come from
// one device. A lock blocks whatever the kind, while a mere open descriptor on a pseudo-terminal
// earns only a note.
void checkHolders(const std::string& path, DeviceKind kind, Findings& findings) {
    const std::string lockHolder = findDeviceLockHolder(procRoot, path);
    if (!lockHolder.empty()) {
        findings.add(HostFindingLevel::blocks, "holders",
                     "in use by process " + lockHolder + ", which has it locked; close it and try again");
    }
    std::vector<std::string> others;
    for (const std::string& user : findDeviceUsers(procRoot, path)) {
        // The lock holder is already reported above and would otherwise be named twice.
        // ModemManager is left to checkModemManager, which knows whether it can be asked to keep
        // off.
        if (user != lockHolder && !isModemManager(user)) others.push_back(user);
    }
    if (!others.empty()) {
        constexpr std::size_t named = 3;
        // Names at most three processes and counts the rest: five of them give "processes A, B, C
        // and 2 more", a single one gives "process A".
        std::string list = "process" + std::string(others.size() > 1 ? "es " : " ");
        for (std::size_t index = 0; index < others.size() && index < named; ++index)
            list += (index == 0 ? "" : ", ") + others[index];
        if (others.size() > named) list += " and " + std::to_string(others.size() - named) + " more";
        if (kind == DeviceKind::pseudoTerminal) {
            findings.add(HostFindingLevel::note, "holders",
                         "also open in " + list + ", as the other end of a pseudo-terminal often is");
        } else {
            findings.add(HostFindingLevel::blocks, "holders",
                         "open in " + list + "; two programs on one line each lose bytes: close it first");
        }
    }
    // The good finding needs both searches to come up empty. Its wording depends on the effective
    // user, because without root the open files of other users' processes cannot be read in /proc.
    if (lockHolder.empty() && others.empty()) {
        findings.add(HostFindingLevel::ok, "holders",
                     ::geteuid() == 0 ? "no other program has it open"
                                      : "no other program of yours has it open (other users' cannot be seen)");
    }
}

// Gives exactly one finding on every path. The answer from modemManagerLook decides where it is
// running, refused or notRunning; for any other state the process search in /proc decides instead.
void checkModemManager(const SerialDeviceIdentity& device, DeviceKind kind, Findings& findings) {
    if (kind == DeviceKind::pseudoTerminal) {
        findings.add(HostFindingLevel::ok, "ModemManager", "leaves pseudo-terminals alone");
        return;
    }
    const bool processRuns = modemManagerRunning(procRoot);
    const ModemManagerAnswer answer = modemManagerLook(device);
    const std::string hasIt = answer.managed ? "has the device as a modem" : "does not have the device as a modem";
    switch (answer.state) {
    case ModemManagerState::running:
        // With no sysfs device there is no name to put in the request to keep off, so this is a
        // note even though ModemManager answers.
        if (device.sysfsDevice.empty()) {
            findings.add(
                HostFindingLevel::note, "ModemManager",
                "runs, and the device has no physical device in sysfs to name: it cannot be asked to keep off");
        } else {
            findings.add(HostFindingLevel::ok, "ModemManager",
                         "runs and " + hasIt + "; vup asks it to keep off the device for the download (" +
                             (::geteuid() == 0 ? "as root it may"
                                               : "polkit decides whether you may: "
                                                 "org.freedesktop.ModemManager1.Device.Control") +
                             ")");
        }
        return;
    case ModemManagerState::refused:
        findings.add(HostFindingLevel::note, "ModemManager",
                     "runs and " + hasIt + ", but " + answer.detail +
                         "; stop it (sudo systemctl stop ModemManager) or keep it off the device with a udev rule "
                         "setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
        return;
    case ModemManagerState::notRunning: findings.add(HostFindingLevel::ok, "ModemManager", "not running"); return;
    // The remaining states leave the switch to reach the fallback below, which combines
    // processRuns with the detail of the failed look.
    default: break;
    }
    if (processRuns) {
        findings.add(HostFindingLevel::note, "ModemManager",
                     "runs, but cannot be asked to keep off (" + answer.detail +
                         "); stop it (sudo systemctl stop ModemManager) for the download");
    } else {
        findings.add(HostFindingLevel::ok, "ModemManager", "not running (no system bus: " + answer.detail + ")");
    }
}

// An empty description ends the check with no finding at all, and the latency timer is then not
// reported either.
void checkAdapter(const SerialDeviceIdentity& device, Findings& findings) {
    const std::string adapter = adapterDescription(device);
    if (adapter.empty()) return;
    std::string text = adapter;
    if (!device.byId.empty()) text += "; by id " + printableText(device.byId);
    if (!device.byPath.empty()) text += "; by path " + printableText(device.byPath);
    findings.add(HostFindingLevel::ok, "adapter", text);
    // A negative value means there is no latency timer to report; 0 is a real value and counts as
    // quick below.
    if (device.latencyTimerMs < 0) return;
    // The kernel's name for the port, as the sysfs path in the advice needs it: "/dev/ttyUSB0"
    // gives "ttyUSB0". It is cut from realPath because a by-id link's own last part would not be
    // that name.
    const std::string name = device.realPath.substr(device.realPath.rfind('/') + 1);
    if (device.latencyTimerMs <= 1) {
        findings.add(HostFindingLevel::ok, "latency",
                     "the adapter's latency timer is " + std::to_string(device.latencyTimerMs) + " ms");
    } else {
        findings.add(HostFindingLevel::note, "latency",
                     "the adapter's latency timer is " + std::to_string(device.latencyTimerMs) +
                         " ms: the modem's answers wait that long in the adapter; 1 ms is quicker (as root: echo 1 > "
                         "/sys/bus/usb-serial/devices/" +
                         name + "/latency_timer)");
    }
}

void checkTwins(const SerialDeviceIdentity& device, Findings& findings) {
    for (const SerialDeviceIdentity& twin : serialDeviceTwins(device)) {
        // The test for an empty serial number matters: two adapters that both lack one would
        // compare equal and be said to share it.
        const bool sameSerial = !device.serialNumber.empty() && twin.serialNumber == device.serialNumber;
        findings.add(HostFindingLevel::note, "look-alike",
                     printableText(twin.realPath) +
                         (twin.byPath.empty() ? "" : ", by path " + printableText(twin.byPath)) +
                         (sameSerial ? ", has the same serial number" : ", has the same ids and names") +
                         ": name the device by its by-path link to be sure of it");
    }
}

// Goes from the surest evidence to the weakest: a pseudo-terminal, then the UART's own clock, then
// the table of drivers. The first that settles the matter gives the only finding; if none does,
// the result is a note, since an unknown driver may still take the rate.
void checkRate(const DownloadSettings& settings, const SerialDeviceIdentity& device, DeviceKind kind,
               Findings& findings) {
    const std::string rate = std::to_string(bitRateForDivisor(settings.divisor)) + " bps";
    if (kind == DeviceKind::pseudoTerminal) {
        findings.add(HostFindingLevel::ok, "bit rate", rate + ": a pseudo-terminal takes any rate");
        return;
    }
    // A UART's rates come from its clock: the kernel divides clock / 16 by
    // a whole number.
    const std::string name = device.realPath.substr(device.realPath.rfind('/') + 1);
    if (std::FILE* file = std::fopen((std::string(sysClassTtyRoot) + "/" + name + "/uartclk").c_str(), "re")) {
        unsigned long clock = 0;
        // A clock below 16 would make the base rate 0, so it counts as not read and the driver
        // table decides instead.
        const bool read = std::fscanf(file, "%lu", &clock) == 1 && clock >= 16;
        std::fclose(file);
        if (read) {
            // The highest rate the clock can give, at divisor 1. For example, 1843200 Hz gives
            // 115200, and a wanted 9600 then divides it exactly, with divisor 12.
            const unsigned long base = clock / 16;
            const unsigned long wanted = bitRateForDivisor(settings.divisor);
            const std::string clockText = "the UART's clock (" + std::to_string(clock) + " Hz)";
            if (base < wanted) {
                findings.add(HostFindingLevel::blocks, "bit rate", rate + ": " + clockText + " cannot give it");
            } else if (base % wanted == 0) {
                findings.add(HostFindingLevel::ok, "bit rate",
                             rate + ": " + clockText + " gives it exactly, divisor " + std::to_string(base / wanted));
            } else {
                // Adding half the wanted rate rounds the divisor to the nearest whole number. A
                // 1000000 Hz clock has base 62500; for 9600 bps that is (62500 + 4800) / 9600, so
                // divisor 7, whose true rate is about 8929.
                findings.add(HostFindingLevel::note, "bit rate",
                             rate + ": " + clockText + " gives it only near enough, divisor " +
                                 std::to_string((base + wanted / 2) / wanted));
            }
            return;
        }
    }
    for (const std::string_view driver : driversTakingEveryRate) {
        // The whole driver name must match; a name that only contains one from the table falls
        // through to the note.
        if (device.driver == driver) {
            findings.add(HostFindingLevel::ok, "bit rate", rate + ": the " + device.driver + " driver takes it");
            return;
        }
    }
    findings.add(
        HostFindingLevel::note, "bit rate",
        rate + ": " +
            (device.driver.empty() ? "the driver is not known" : "the " + device.driver + " driver is not known") +
            " here, and whether it takes the rate shows only once the device is opened");
}

// Who will stop the line at the modem's XOFF, chosen as the download
// would choose it (cp210x's read-back needs the device opened).
void checkXoffActor(const SerialDeviceIdentity& device, DeviceKind kind, Findings& findings) {
    const XoffSetting setting = xoffSettingFromEnvironment();
    // A setting that cannot be used blocks, and no choice is worked out from it.
    if (!setting.valid) {
        findings.add(HostFindingLevel::blocks, "XON/XOFF", withoutProgramName(xoffSettingProblem(setting)));
        return;
    }
    const XoffChoice choice = xoffChoiceFor(setting, device.driver, kind == DeviceKind::pseudoTerminal);
    std::string text = xoffChoiceText(choice);
    // The choice still hangs on something only an opened device can show, so the text names the
    // fallback as well.
    if (choice.chipIfIxonKept) text += ", else vup itself";
    if (!setting.given) text += "; VUP_XOFF sets it";
    findings.add(HostFindingLevel::ok, "XON/XOFF", text);
}

}  // namespace

// Settles first whether there is a usable device, returning early with a blocking finding when
// there is not, and only then runs the separate checks. These do not stop one another: a blocking
// finding from one still lets the later ones report, so the user sees every problem in one run.
std::vector<HostFinding> hostCheckFindings(const DownloadSettings& settings) {
    Findings findings;
    std::string path;
    const PlatformStatus chosen = chooseSerialDevice(settings, sysClassTtyRoot, path);
    if (!chosen.ok()) {
        findings.add(HostFindingLevel::blocks, "device", withoutProgramName(chosen.detail));
        return findings.list;
    }
    const std::string shown = printableText(path);
    struct stat status {};
    // stat follows symbolic links, so a by-id or by-path name yields the type and numbers of the
    // device it leads to.
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        findings.add(
            HostFindingLevel::blocks, "device",
            shown + ": " +
                (error == ENOENT || error == ENOTDIR ? "no such device (" + std::string(std::strerror(error)) + ")"
                                                     : std::string(std::strerror(error))) +
                "; " + deviceList());
        return findings.list;
    }
    if (!S_ISCHR(status.st_mode)) {
        findings.add(HostFindingLevel::blocks, "device", shown + ": not a serial device (" + fileKind(status) + ")");
        return findings.list;
    }
    const DeviceKind kind = kindOf(status);
    const SerialDeviceIdentity device = serialDeviceIdentify(settings);
    std::string where = shown;
    // Shows both names when the chosen path is a link, as "link = real device"; when they are the
    // same, the name appears once.
    if (!device.realPath.empty() && device.realPath != path) where += " = " + printableText(device.realPath);
    const std::string numbers = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    switch (kind) {
    case DeviceKind::pseudoTerminal:
        findings.add(HostFindingLevel::ok, "device",
                     where + ": a pseudo-terminal (" + numbers + "), no adapter behind it");
        break;
    case DeviceKind::serialPort:
        findings.add(HostFindingLevel::ok, "device", where + ": a serial device (" + numbers + ")");
        break;
    case DeviceKind::terminalWithoutLine:
        findings.add(HostFindingLevel::blocks, "device",
                     where + ": a terminal with no serial line behind it (" + numbers + "); " + deviceList());
        return findings.list;
    case DeviceKind::notTerminal:
        findings.add(HostFindingLevel::blocks, "device", where + ": not a serial device (" + numbers + ")");
        return findings.list;
    // Unlike the two kinds above, this one goes on to the checks: missing sysfs data does not show
    // that the device is unusable.
    case DeviceKind::unknown:
        findings.add(HostFindingLevel::note, "device",
                     where + ": a character device (" + numbers +
                         ") that sysfs does not show as a serial port; whether it is one shows only once it is opened");
        break;
    }
    // The order of these calls is the order of the report. Each takes kind where a pseudo-terminal
    // needs another verdict than a real port.
    checkAdapter(device, findings);
    checkAccess(path, findings);
    checkHolders(path, kind, findings);
    checkModemManager(device, kind, findings);
    checkTwins(device, findings);
    checkRate(settings, device, kind, findings);
    checkXoffActor(device, kind, findings);
    return findings.list;
}

}  // namespace vup
