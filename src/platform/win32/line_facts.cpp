#include "platform/win32/line_facts.h"

#include <cctype>
#include <vector>

#include "platform/win32/comm_device.h"
#include "seam/serial_backend.h"

namespace vup {

namespace {

constexpr std::int64_t msNs = 1000000;
// Two USB frames: for a packet to come and be taken, either way.
constexpr std::int64_t usbFramesNs = 2 * msNs;
// An adapter whose driver shows no latency timer: FTDI's default is 16 ms
// and the other makers' chips hold received bytes no longer than that, by
// what they state; taken twice over, since nothing here can ask.
constexpr std::int64_t unknownLatencyNs = 32 * msNs;
// A 16550 hands over what its receive FIFO holds four character times after
// the last came; the rest is the interrupt's slack.
constexpr std::int64_t uartFifoTimeoutNs = 2 * msNs;
constexpr std::int64_t uartFifoTimeoutBytes = 4;
// A far end that is itself a program (a host pseudo-terminal under a
// compatibility layer) takes the bytes a scheduler's slice or two late.
constexpr std::int64_t programFarEndNs = 20 * msNs;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string bareName(const std::string& port) {
    std::string name = port;
    if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) name = name.substr(4);
    return upper(name);
}

std::string narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t index = 0; index < length && text[index] != L'\0'; ++index) {
        out += text[index] < 0x80 ? static_cast<char>(text[index]) : '?';
    }
    return out;
}

std::vector<std::wstring> subkeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG status = ::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS) names.emplace_back(name, length);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
    }
    return names;
}

std::string stringValue(HKEY key, const wchar_t* name) {
    wchar_t data[128];
    DWORD bytes = sizeof data;
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return "";
    }
    return narrow(data, bytes / sizeof(wchar_t));
}

int dwordValue(HKEY key, const wchar_t* name) {
    DWORD data = 0;
    DWORD bytes = sizeof data;
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || data > 255) {
        return -1;
    }
    return static_cast<int>(data);
}

// The latency timer of one instance's "Device Parameters", if they name `port`.
int instanceLatency(HKEY device, const std::wstring& instance, const std::string& port) {
    HKEY parameters = nullptr;
    const std::wstring path = instance + L"\\Device Parameters";
    if (::RegOpenKeyExW(device, path.c_str(), 0, KEY_READ, &parameters) != ERROR_SUCCESS) return -1;
    int latency = -1;
    if (upper(stringValue(parameters, L"PortName")) == port) latency = dwordValue(parameters, L"LatencyTimer");
    ::RegCloseKey(parameters);
    return latency;
}

}  // namespace

CommDriver commDriverForDeviceObject(const std::string& deviceObject) {
    const std::string name = upper(deviceObject);
    struct Prefix {
        const char* text;
        CommDriver driver;
    };
    static const Prefix prefixes[] = {
        {"\\DEVICE\\VCP", CommDriver::ftdi},
        {"\\DEVICE\\SILABSER", CommDriver::cp210x},
        {"\\DEVICE\\PROLIFICSERIAL", CommDriver::prolific},
        {"\\DEVICE\\CH341SER", CommDriver::ch341},
        {"\\DEVICE\\USBSER", CommDriver::usbCdc},
        {"\\DEVICE\\SERIAL", CommDriver::uart},
    };
    for (const Prefix& prefix : prefixes) {
        if (name.rfind(prefix.text, 0) == 0) return prefix.driver;
    }
    return CommDriver::unknown;
}

std::string listedDeviceObject(HKEY root, const wchar_t* serialCommPath, const std::string& port) {
    const std::string wanted = bareName(port);
    for (const ListedCommPort& entry : listedCommPortEntries(root, serialCommPath)) {
        if (upper(entry.port) == wanted) return entry.deviceObject;
    }
    return "";
}

int ftdiLatencyTimerMs(HKEY root, const wchar_t* enumPath, const std::string& port) {
    HKEY bus = nullptr;
    if (::RegOpenKeyExW(root, enumPath, 0, KEY_READ, &bus) != ERROR_SUCCESS) return -1;
    const std::string wanted = bareName(port);
    int latency = -1;
    for (const std::wstring& deviceName : subkeys(bus)) {
        HKEY device = nullptr;
        if (::RegOpenKeyExW(bus, deviceName.c_str(), 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
        for (const std::wstring& instance : subkeys(device)) {
            latency = instanceLatency(device, instance, wanted);
            if (latency >= 0) break;
        }
        ::RegCloseKey(device);
        if (latency >= 0) break;
    }
    ::RegCloseKey(bus);
    return latency;
}

Win32LineFacts lineFactsFor(CommDriver driver, int latencyTimerMs) {
    Win32LineFacts facts;
    facts.driver = driver;
    facts.latencyTimerMs = driver == CommDriver::ftdi ? latencyTimerMs : -1;
    Win32LineLatency& latency = facts.latency;
    switch (driver) {
    case CommDriver::uart:
        latency.fromDeviceNs = uartFifoTimeoutNs;
        latency.fromDeviceByteTimes = uartFifoTimeoutBytes;
        // serial.sys stops loading the transmitter at XOFF and goes on
        // taking writes; a FIFO load already given to the chip still goes.
        facts.xoffActor = XoffActor::kernelAccepting;
        break;
    case CommDriver::ftdi:
        latency.fromDeviceNs =
            (facts.latencyTimerMs >= 0 ? facts.latencyTimerMs * msNs : unknownLatencyNs) + usbFramesNs;
        latency.toDeviceNs = usbFramesNs;
        facts.xoffActor = XoffActor::chip;
        break;
    case CommDriver::cp210x:
    case CommDriver::prolific:
        latency.fromDeviceNs = unknownLatencyNs + usbFramesNs;
        latency.toDeviceNs = usbFramesNs;
        facts.xoffActor = XoffActor::chip;
        break;
    case CommDriver::ch341:
    case CommDriver::usbCdc:
        // Nothing shows that these stop in the chip: the program keeps XON/XOFF.
        latency.fromDeviceNs = unknownLatencyNs + usbFramesNs;
        latency.toDeviceNs = usbFramesNs;
        break;
    case CommDriver::wine:
        // The host's own device: an adapter at its default latency, or a
        // pseudo-terminal whose far end is a program. The layer hands the
        // DCB's XON/XOFF to the host's terminal layer, which refuses writes
        // while stopped (a pseudo-terminal) or stops in the chip (an adapter).
        latency.fromDeviceNs = unknownLatencyNs + usbFramesNs;
        latency.toDeviceNs = programFarEndNs;
        facts.xoffActor = XoffActor::kernelRefusing;
        break;
    case CommDriver::unknown:
        latency.fromDeviceNs = unknownLatencyNs + usbFramesNs;
        latency.toDeviceNs = programFarEndNs;
        break;
    }
    return facts;
}

bool runningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

Win32LineFacts lineFactsForPort(const std::string& port) {
    const std::string object = listedDeviceObject(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", port);
    CommDriver driver = runningUnderWine() ? CommDriver::wine : commDriverForDeviceObject(object);
    const int latency = driver == CommDriver::ftdi
                            ? ftdiLatencyTimerMs(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS", port)
                            : -1;
    Win32LineFacts facts = lineFactsFor(driver, latency);
    facts.deviceObject = object;
    return facts;
}

const char* commDriverName(CommDriver driver) {
    switch (driver) {
    case CommDriver::uart: return "serial.sys (a UART)";
    case CommDriver::ftdi: return "FTDI VCP";
    case CommDriver::cp210x: return "Silicon Labs CP210x";
    case CommDriver::prolific: return "Prolific PL2303";
    case CommDriver::ch341: return "WCH CH341";
    case CommDriver::usbCdc: return "usbser.sys (CDC-ACM)";
    case CommDriver::wine: return "the host's device, under Wine";
    case CommDriver::unknown: break;
    }
    return "unknown";
}


}  // namespace vup
