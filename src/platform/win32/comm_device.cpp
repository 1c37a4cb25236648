/*
 * Opens a Windows COM port for raw 8N1 traffic, changes its rate and XON/XOFF handling while it is
 * in use, and gives it back with its earlier settings. Opening stores the port's DCB and time-outs
 * in the CommDevice, and closing writes them back, so the same object has to go through both. The
 * calls in between take the bare handle and edit the DCB the driver holds at that moment. Failures
 * become a PlatformStatus with the Windows error number and a readable message, which for a
 * missing port also names the ports found in the registry.
 */
#include "platform/win32/comm_device.h"

#include <algorithm>
#include <vector>

#include "common/line_rate.h"
#include "platform/win32/monotonic_time.h"
#include "seam/platform_status.h"

namespace vup {

namespace {

// The first call only measures, the second converts. The length is passed explicitly, so no
// terminator is counted; a failed conversion gives an empty string.
std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// `length` counts UTF-16 units, and NULs inside that length are converted like other characters,
// so a caller whose data may end in one has to strip it.
std::string narrow(const wchar_t* text, int length) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

PlatformProblem problemForOpenError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY: return PlatformProblem::noSuchDevice;
    // A COM port that another program holds answers "access denied":
    // the message says that this is the likely cause.
    case ERROR_ACCESS_DENIED: return PlatformProblem::permissionDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return PlatformProblem::inUse;
    default: return PlatformProblem::other;
    }
}

std::string describe(PlatformProblem problem, const std::string& name, DWORD error) {
    const std::string head = "vup: cannot use " + name + ": ";
    const std::string cause = " (" + windowsErrorText(error) + ")";
    switch (problem) {
    case PlatformProblem::noSuchDevice: return head + "no such port" + cause + commPortsHereClause();
    // Windows answers "access denied" for a COM port that another
    // program has open; rarely is it a matter of rights.
    case PlatformProblem::permissionDenied:
        return head + "access denied" + cause +
               "; most often another program (a terminal, a modem driver, a phone's sync tool) has the port open: "
               "close it and try again";
    case PlatformProblem::inUse: return head + "in use by another program" + cause + "; close it and try again";
    case PlatformProblem::notSerial: return head + "not a serial port" + cause;
    default: break;
    }
    return head + windowsErrorText(error);
}

// Takes the error as a value because CloseHandle and the registry look-up in describe() may
// overwrite GetLastError(); callers fetch it before they do anything else.
PlatformStatus failWith(PlatformProblem problem, const std::string& name, DWORD error, HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return {problem, static_cast<int>(error), describe(problem, name, error)};
}

DCB lineSettings(const DCB& saved, std::uint8_t divisor) {
    // Starting from the port's own DCB keeps what is not set below, such as XonLim, XoffLim and
    // EvtChar, at the driver's values.
    DCB dcb = saved;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = bitRateForDivisor(divisor);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;  // NUL bytes are data: the images are full of them
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // With this on, a framing or overrun error would stop all reads and writes until
    // ClearCommError() is called.
    dcb.fAbortOnError = FALSE;
    // Unused with XON/XOFF off, but some drivers refuse a DCB whose two
    // characters are equal (a port never set up has both 0).
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.wReserved = 0;
    return dcb;
}

}  // namespace

PlatformStatus openCommDevice(const std::string& name, std::uint8_t divisor, CommDevice& device) {
    const std::wstring wide = widen(name);
    // Share mode 0 takes the port exclusively. With FILE_FLAG_OVERLAPPED, every read and write on
    // this handle needs an OVERLAPPED structure.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return failWith(problemForOpenError(error), name, error, INVALID_HANDLE_VALUE);
    }
    DCB saved{};
    saved.DCBlength = sizeof saved;
    // This doubles as the test for a serial port: something else may open under that name, but it
    // has no DCB to give.
    if (!::GetCommState(handle, &saved)) {
        const DWORD error = ::GetLastError();
        return failWith(PlatformProblem::notSerial, name, error, handle);
    }
    COMMTIMEOUTS savedTimeouts{};
    if (!::GetCommTimeouts(handle, &savedTimeouts)) {
        const DWORD error = ::GetLastError();
        return failWith(PlatformProblem::notSerial, name, error, handle);
    }
    DCB dcb = lineSettings(saved, divisor);
    if (!::SetCommState(handle, &dcb)) {
        const DWORD error = ::GetLastError();
        return failWith(PlatformProblem::other, name, error, handle);
    }
    // All fields zero means no time-outs: an overlapped read stays pending until the bytes it
    // asked for have arrived or it is cancelled.
    COMMTIMEOUTS timeouts{};
    if (!::SetCommTimeouts(handle, &timeouts)) {
        // From here on the port already has the new DCB, so a failure must put the saved one back;
        // the error is read first because that call may replace it.
        const DWORD error = ::GetLastError();
        ::SetCommState(handle, &saved);
        return failWith(PlatformProblem::other, name, error, handle);
    }
    // The DCB asks for DTR and RTS on already; saying so again also raises
    // them on drivers that apply the DCB's lines only at open. Refused by a
    // port without modem-control lines, which is no reason to stop.
    const bool dtr = ::EscapeCommFunction(handle, SETDTR) != 0;
    // A separate statement, so that a refused DTR does not keep RTS from being tried.
    const bool rts = ::EscapeCommFunction(handle, SETRTS) != 0;
    // Whatever arrived before the program took the line is not for it.
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_RXABORT);
    // Filled in only after the last step that can fail, so a failed open leaves the caller's
    // device as it was.
    device.handle = handle;
    device.saved = saved;
    device.savedTimeouts = savedTimeouts;
    device.modemLinesRefused = !dtr || !rts;
    device.name = name;
    return PlatformStatus{};
}

// Changes the rate alone, so the flow control set by setCommFlowControl() survives. SetCommState()
// does not empty the queues: bytes still waiting would leave at the new rate.
bool setCommRate(HANDLE handle, std::uint8_t divisor) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) return false;
    dcb.BaudRate = bitRateForDivisor(divisor);
    return ::SetCommState(handle, &dcb) != 0;
}

// Only output is affected: the driver holds its sending at a received XOFF, while fInX stays off
// from the open, so it sends no XOFF of its own.
bool setCommFlowControl(HANDLE handle, bool on) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) return false;
    dcb.fOutX = on ? TRUE : FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return ::SetCommState(handle, &dcb) != 0;
}

void waitCommOutputQuiet(HANDLE handle, std::int64_t quietAtNs, std::int64_t byteTimeNs, std::int64_t slackNs) {
    std::int64_t bound = -1;
    DWORD lastQueued = 0;
    for (;;) {
        const std::int64_t now = monotonicNowNs();
        DWORD errors = 0;
        COMSTAT status{};
        // A driver that cannot say is taken at the account's word.
        const DWORD queued = ::ClearCommError(handle, &errors, &status) != 0 ? status.cbOutQue : 0;
        // The deadline is set on the first look and again whenever the queue has shrunk, so a slow
        // but moving line is not cut off. With 20 bytes queued at time 0, 100,000 ns a byte, quiet
        // at 1,000,000 and slack 5,000,000, it is 8,000,000 ns. If 12 are left at 1,000,000, it
        // becomes 7,200,000, and a queue stuck at 12 is given up then.
        if (bound < 0 || queued < lastQueued) {
            bound = std::max(now, quietAtNs) + static_cast<std::int64_t>(queued) * byteTimeNs + slackNs;
        }
        lastQueued = queued;
        if (queued == 0 && now >= quietAtNs) return;
        // The queue has stood still up to the deadline, as when the peer holds the line with XOFF.
        // What is left is discarded so that the wait ends.
        if (now >= bound) {
            ::PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
            return;
        }
        // An empty queue leaves only the quiet moment to wait for; otherwise the queue is looked
        // at again after a byte time, but at least 1 ms. The sleep rounds up: 300,000 ns becomes 1
        // ms, where rounding down would give Sleep(0) and a busy loop.
        const std::int64_t due = queued == 0 ? quietAtNs : now + std::max<std::int64_t>(byteTimeNs, 1000000);
        ::Sleep(static_cast<DWORD>((std::min(due, bound) - now + 999999) / 1000000));
    }
}

void closeCommDevice(CommDevice& device) {
    if (device.handle == INVALID_HANDLE_VALUE) return;
    DCB restored = device.saved;
    // A modem part way through a download needs DTR and RTS to stay on.
    restored.fDtrControl = DTR_CONTROL_ENABLE;
    restored.fRtsControl = RTS_CONTROL_ENABLE;
    ::SetCommState(device.handle, &restored);
    ::SetCommTimeouts(device.handle, &device.savedTimeouts);
    ::CloseHandle(device.handle);
    // Marks the device closed, so a second call returns at the top instead of using a stale
    // handle.
    device.handle = INVALID_HANDLE_VALUE;
}

// The system's text ends in a full stop and a line break; both are trimmed so that it fits inside
// a sentence or brackets. An error without a text, say 12345, gives "error 12345".
std::string windowsErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(buffer, static_cast<int>(length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "error " + std::to_string(error);
    return text;
}

// Unlike failWith(), this closes nothing: the handle stays with the caller.
PlatformStatus systemFailure(const std::string& head, DWORD error) {
    return {PlatformProblem::other, static_cast<int>(error), head + windowsErrorText(error)};
}

std::vector<ListedCommPort> listedCommPortEntries(HKEY root, const wchar_t* serialCommPath) {
    std::vector<ListedCommPort> entries;
    HKEY key = nullptr;
    // A key that cannot be opened counts as no ports, not as an error.
    if (::RegOpenKeyExW(root, serialCommPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        // RegEnumValueW overwrites both sizes with the lengths it found, so they are set to the
        // full buffer again for each entry.
        DWORD nameLength = 256;
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        // The size comes in bytes and may include the terminator: "COM3" stored with one is 10
        // bytes, 5 characters, and the loop below strips the NUL.
        const int characters = static_cast<int>(dataBytes / sizeof(wchar_t));
        std::string port = narrow(data, characters);
        while (!port.empty() && port.back() == '\0') port.pop_back();
        if (!port.empty()) entries.push_back({narrow(valueName, static_cast<int>(nameLength)), port});
    }
    ::RegCloseKey(key);
    return entries;
}

std::string listedCommPorts() {
    std::vector<std::string> ports;
    for (const ListedCommPort& entry : listedCommPortEntries(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM")) {
        ports.push_back(entry.port);
    }
    // COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const std::string& left, const std::string& right) {
        // Shorter names go first, which puts names with the same prefix in number order; plain
        // text order would put COM10 ahead of COM2.
        return left.size() != right.size() ? left.size() < right.size() : left < right;
    });
    std::string joined;
    for (const std::string& port : ports) joined += (joined.empty() ? "" : ", ") + port;
    return joined;
}

// Begins with its own separator, so it can be appended straight after the cause in a message.
std::string commPortsHereClause() {
    const std::string ports = listedCommPorts();
    return ports.empty() ? "; this machine lists no COM ports" : "; COM ports here: " + ports;
}

}  // namespace vup
