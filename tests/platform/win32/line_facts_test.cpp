// What vup.exe learns of a port's driver from the registry, against keys
// of the test's own (a root it points the lookups at, as a real system has
// them under HKEY_LOCAL_MACHINE), and what follows from each driver.
#include "platform/win32/line_facts.h"
#include "seam/serial_backend.h"

#include <gtest/gtest.h>

#include <string>

namespace vup {
namespace {

// A key tree under HKEY_CURRENT_USER for one test, deleted at the end.
class TestKeys {
public:
    // The process id keeps test programs running at the same time apart. The tree is deleted here
    // as well as at the end, since a run that was cut short may have left keys under the same id.
    TestKeys() : root_(L"Software\\vup-test-line-facts-" + std::to_wstring(::GetCurrentProcessId())) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
    }
    ~TestKeys() { ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }
    // The result is relative to HKEY_CURRENT_USER, so a lookup has to be given that root together
    // with this path.
    std::wstring path(const std::wstring& below) const { return root_ + L"\\" + below; }
    // The registry counts a string's size in bytes with its closing null: "COM3" is stored as 5
    // characters of 2 bytes, 10 in all.
    void setString(const std::wstring& key, const wchar_t* name, const std::wstring& value) const {
        HKEY handle = create(key);
        ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(handle);
    }
    void setDword(const std::wstring& key, const wchar_t* name, DWORD value) const {
        HKEY handle = create(key);
        ::RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        ::RegCloseKey(handle);
    }

private:
    // Missing keys along the path are made too, so a test can name a deep key at once. The caller
    // owns the handle and closes it. A failure is recorded against the test, but the method still
    // returns.
    HKEY create(const std::wstring& key) const {
        HKEY handle = nullptr;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &handle, nullptr),
                  ERROR_SUCCESS);
        return handle;
    }
    std::wstring root_;
};

// The tree has the shape the lookup walks: bus, device, instance, then "Device Parameters" with
// the port's name beside its timer. Two adapters with different timers show that the value comes
// from the key whose PortName matches, not from the first one found.
TEST(WindowsLineFacts, FtdiLatencyTimerIsTheOneWhoseDeviceParametersNameThePort) {
    TestKeys keys;
    const std::wstring first = L"FTDIBUS\\VID_0403+PID_6001+A10K1BQ0A\\0000\\Device Parameters";
    keys.setString(first, L"PortName", L"COM3");
    keys.setDword(first, L"LatencyTimer", 2);
    const std::wstring second = L"FTDIBUS\\VID_0403+PID_6015+DN05XYZ0A\\0000\\Device Parameters";
    keys.setString(second, L"PortName", L"COM12");
    keys.setDword(second, L"LatencyTimer", 16);
    // A device with no latency timer of its own says nothing.
    keys.setString(L"FTDIBUS\\VID_0403+PID_6010+FT1\\0000\\Device Parameters", L"PortName", L"COM7");
    const std::wstring bus = keys.path(L"FTDIBUS");

    EXPECT_EQ(ftdiLatencyTimerMs(HKEY_CURRENT_USER, bus.c_str(), "COM3"), 2);
    // The port may be given with the device prefix and in lower case; it still matches the stored
    // "COM12".
    EXPECT_EQ(ftdiLatencyTimerMs(HKEY_CURRENT_USER, bus.c_str(), "\\\\.\\com12"), 16);
    // COM7 is listed but has no timer, COM4 is not listed, and the last lookup has no bus key at
    // all. The answer is -1 for all three, so a caller cannot tell them apart.
    EXPECT_EQ(ftdiLatencyTimerMs(HKEY_CURRENT_USER, bus.c_str(), "COM7"), -1);
    EXPECT_EQ(ftdiLatencyTimerMs(HKEY_CURRENT_USER, bus.c_str(), "COM4"), -1);
    const std::wstring missing = keys.path(L"NOBUS");
    EXPECT_EQ(ftdiLatencyTimerMs(HKEY_CURRENT_USER, missing.c_str(), "COM3"), -1);
}

// In this map the value's name is the device object and its data is the port, so the lookup
// searches the data and returns the name. A port that is not listed gives an empty string, which
// the second half of the test turns into the unknown driver.
TEST(WindowsLineFacts, TheListedDeviceObjectNamesTheDriver) {
    TestKeys keys;
    keys.setString(L"SERIALCOMM", L"\\Device\\VCP0", L"COM12");
    keys.setString(L"SERIALCOMM", L"\\Device\\Serial0", L"COM1");
    const std::wstring map = keys.path(L"SERIALCOMM");
    EXPECT_EQ(listedDeviceObject(HKEY_CURRENT_USER, map.c_str(), "\\\\.\\COM12"), "\\Device\\VCP0");
    EXPECT_EQ(listedDeviceObject(HKEY_CURRENT_USER, map.c_str(), "com1"), "\\Device\\Serial0");
    EXPECT_EQ(listedDeviceObject(HKEY_CURRENT_USER, map.c_str(), "COM2"), "");

    struct Case {
        const char* object;
        CommDriver driver;
    };
    // The number at the end of an object name plays no part in the choice. "ProlificSerial0"
    // contains "Serial" and must still come out as prolific, not as uart.
    const Case cases[] = {
        {"\\Device\\VCP0", CommDriver::ftdi},
        {"\\Device\\Silabser3", CommDriver::cp210x},
        {"\\Device\\ProlificSerial0", CommDriver::prolific},
        {"\\Device\\CH341SER2", CommDriver::ch341},
        {"\\Device\\USBSER000", CommDriver::usbCdc},
        {"\\Device\\Serial1", CommDriver::uart},
        {"\\Device\\BthModem0", CommDriver::unknown},
        {"", CommDriver::unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(commDriverForDeviceObject(c.object), c.driver) << c.object;
}

constexpr std::int64_t ms = 1000000;

// Expected times follow from the driver and, for ftdi alone, the timer: 16 gives 16 + 2 = 18 ms, 1
// gives 1 + 2 = 3 ms, and -1 (not known) gives 2 * 16 + 2 = 34 ms. The cp210x case passes a timer
// of 5 and still expects 34 ms, which shows the argument is ignored there.
TEST(WindowsLineFacts, EachDriverGivesItsLatencyAndWhoStopsAtXoff) {
    struct Case {
        CommDriver driver;
        int latencyTimerMs;
        std::int64_t fromDeviceNs;
        std::int64_t toDeviceNs;
        XoffActor actor;
    };
    const Case cases[] = {
        // An FTDI adapter's own timer, and two USB frames; unknown: twice the default.
        {CommDriver::ftdi, 16, 18 * ms, 2 * ms, XoffActor::chip},
        {CommDriver::ftdi, 1, 3 * ms, 2 * ms, XoffActor::chip},
        {CommDriver::ftdi, -1, 34 * ms, 2 * ms, XoffActor::chip},
        // A latency timer belongs to FTDI's driver only.
        {CommDriver::cp210x, 5, 34 * ms, 2 * ms, XoffActor::chip},
        {CommDriver::prolific, -1, 34 * ms, 2 * ms, XoffActor::chip},
        {CommDriver::ch341, -1, 34 * ms, 2 * ms, XoffActor::program},
        {CommDriver::usbCdc, -1, 34 * ms, 2 * ms, XoffActor::program},
        {CommDriver::uart, -1, 2 * ms, 0, XoffActor::kernelAccepting},
        {CommDriver::wine, -1, 34 * ms, 20 * ms, XoffActor::kernelRefusing},
        {CommDriver::unknown, -1, 34 * ms, 20 * ms, XoffActor::program},
    };
    for (const Case& c : cases) {
        // Each expectation carries the driver's name, because the loop has no trace of its own to
        // say which case failed.
        const Win32LineFacts facts = lineFactsFor(c.driver, c.latencyTimerMs);
        EXPECT_EQ(facts.latency.fromDeviceNs, c.fromDeviceNs) << commDriverName(c.driver);
        EXPECT_EQ(facts.latency.toDeviceNs, c.toDeviceNs) << commDriverName(c.driver);
        EXPECT_EQ(facts.xoffActor, c.actor) << commDriverName(c.driver);
    }
    // A UART hands over its FIFO four character times after the last byte.
    EXPECT_EQ(lineFactsFor(CommDriver::uart, -1).latency.fromDeviceByteTimes, 4);
}

}  // namespace
}  // namespace vup
