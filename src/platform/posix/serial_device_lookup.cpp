/*
 * Answers questions about serial devices by reading sysfs and /proc: which UART sits at an I/O
 * address, which devices exist, who holds one and whether ModemManager runs. Directory walks go
 * through one helper that hands each entry's name to a visitor, and the results are collected in
 * the caller's variables. The roots are parameters, so the same code can read another tree.
 * Nothing here opens the serial device itself, and what cannot be read counts as not there.
 */
#include "platform/posix/serial_device_lookup.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/posix/small_text_file.h"

namespace vup {

namespace {

// Picks the process directories out of /proc, where names such as "locks" stand beside the
// numbers. Empty text is not a number.
bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

// A directory that cannot be opened is treated as empty. The visitor cannot stop the walk, and it
// must copy a name it wants to keep, as the next readdir may overwrite it.
template <typename Visit>
void forEachEntry(const std::string& directory, Visit visit) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        visit(entry->d_name);
    }
    ::closedir(dir);
}

// False means no `port` file or no number in it, so the entry is no kernel UART; `uart` is then
// left unchanged. True does not mean that hardware is there: that is `present`.
bool readUart(const std::string& sysClassTty, const std::string& name, KernelUart& uart) {
    std::string portText;
    if (!readFirstLine(sysClassTty + "/" + name + "/port", portText)) return false;
    char* end = nullptr;
    // Base 0 takes the prefix into account: "0x3F8" gives 1016, and so does "1016".
    const unsigned long base = std::strtoul(portText.c_str(), &end, 0);
    if (end == portText.c_str()) return false;
    std::string typeText;
    uart.name = name;
    uart.ioBase = static_cast<std::uint32_t>(base);
    // A missing `type` file counts the same as type 0: no hardware.
    uart.present = readFirstLine(sysClassTty + "/" + name + "/type", typeText) && typeText != "0";
    return true;
}

// The links under /proc/PID/fd show resolved paths, so a symbolic link to the device must be
// resolved before the two are compared. A path that cannot be resolved is compared as given.
std::string canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

// The process holding a flock on the file, from /proc/locks, whose lines
// read "1: FLOCK  ADVISORY  WRITE 9682 00:19:3 0 EOF" (device of the file
// system in hex, then the inode).
std::string findFlockHolder(const char* proc, const std::string& devicePath, const std::string& self) {
    struct stat status {};
    if (::stat(devicePath.c_str(), &status) != 0) return "";
    char file[64];
    // Built to match the field in the file as text: major 0, minor 25 and inode 3 give "00:19:3".
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    std::FILE* locks = std::fopen((std::string(proc) + "/locks").c_str(), "re");
    if (locks == nullptr) return "";
    std::string holder;
    char line[256];
    while (holder.empty() && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16], advice[16], access[16], where[64];
        unsigned long pid = 0;
        // The skipped first word is not counted, hence 5. A lock still being waited for has "->"
        // before its kind, which shifts the fields so that the number fails to parse and the line
        // is passed over.
        if (std::sscanf(line, "%*s %15s %15s %15s %lu %63s", kind, advice, access, &pid, where) != 5) continue;
        if (std::string_view(kind) != "FLOCK" || std::string_view(where) != file) continue;
        // The program's own lock is no answer; the search then goes on to the next line.
        if (std::to_string(pid) != self) holder = std::to_string(pid);
    }
    std::fclose(locks);
    return holder;
}

// The number alone when the name cannot be read, for example because the process has just ended.
std::string describeProcess(const char* proc, const std::string& pid) {
    std::string command;
    readFirstLine(std::string(proc) + "/" + pid + "/comm", command);
    return pid + (command.empty() ? "" : " (" + command + ")");
}

}  // namespace

bool findKernelUart(const char* sysClassTty, std::uint32_t ioBase, KernelUart& uart) {
    std::vector<KernelUart> matches;
    forEachEntry(sysClassTty, [&](const char* name) {
        if (std::string_view(name).substr(0, 4) != "ttyS") return;
        KernelUart candidate;
        if (readUart(sysClassTty, name, candidate) && candidate.ioBase == ioBase) matches.push_back(candidate);
    });
    if (matches.empty()) return false;
    // Prefer a port with hardware behind it; then the lowest name, for a stable choice.
    std::sort(matches.begin(), matches.end(), [](const KernelUart& a, const KernelUart& b) {
        if (a.present != b.present) return a.present;
        // Shorter names first puts ttyS2 before ttyS10; comparing the text alone would put ttyS10
        // first.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    uart = matches.front();
    return true;
}

std::vector<std::string> listSerialDevices(const char* sysClassTty) {
    std::vector<std::string> devices;
    forEachEntry(sysClassTty, [&](const char* name) {
        const std::string entry = std::string(sysClassTty) + "/" + name;
        // Only ports with a device behind them: virtual consoles and
        // pseudo-terminals have no "device" link.
        if (::access((entry + "/device").c_str(), F_OK) != 0) return;
        KernelUart uart;
        if (readUart(sysClassTty, name, uart)) {
            // A kernel port without a UART is left out, as it could not be used. Entries without a
            // `port` file, such as USB adapters, are listed below without an address.
            if (!uart.present) return;
            char base[16];
            std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(uart.ioBase));
            devices.push_back(std::string("/dev/") + name + " (" + base + ")");
            return;
        }
        devices.push_back(std::string("/dev/") + name);
    });
    // readdir gives no fixed order; sorting keeps the message the same from run to run.
    std::sort(devices.begin(), devices.end());
    return devices;
}

std::string joinDeviceList(const std::vector<std::string>& devices) {
    std::string joined;
    for (const std::string& device : devices) {
        if (!joined.empty()) joined += ", ";
        joined += device;
    }
    return joined;
}

std::string findDeviceLockHolder(const char* proc, const std::string& devicePath) {
    const std::string holder = findFlockHolder(proc, devicePath, std::to_string(::getpid()));
    return holder.empty() ? "" : describeProcess(proc, holder);
}

// Compares the target of every open descriptor of the other processes with the device. Descriptors
// of another user's process are usually unreadable without root, so an empty list does not prove
// that the device is free.
std::vector<std::string> findDeviceUsers(const char* proc, const std::string& devicePath) {
    const std::string self = std::to_string(::getpid());
    const std::string target = canonicalPath(devicePath);
    std::vector<std::string> users;
    forEachEntry(proc, [&](const char* pid) {
        if (!isNumber(pid) || self == pid) return;
        const std::string fdDirectory = std::string(proc) + "/" + pid + "/fd";
        bool found = false;
        forEachEntry(fdDirectory, [&](const char* fd) {
            if (found) return;
            char link[PATH_MAX];
            // readlink does not terminate the text, so one byte is held back for the zero.
            const ssize_t length = ::readlink((fdDirectory + "/" + fd).c_str(), link, sizeof link - 1);
            if (length <= 0) return;
            link[length] = '\0';
            found = target == link;
        });
        if (found) users.push_back(describeProcess(proc, pid));
    });
    return users;
}

std::string findDeviceHolder(const char* proc, const std::string& devicePath) {
    // The flock is what refused us; only without one (a program that set
    // TIOCEXCL alone) does any process with the device open count.
    const std::string lockHolder = findDeviceLockHolder(proc, devicePath);
    if (!lockHolder.empty()) return lockHolder;
    const std::vector<std::string> users = findDeviceUsers(proc, devicePath);
    // The first in the order /proc lists them; the message has room for one name.
    return users.empty() ? "" : users.front();
}

bool modemManagerRunning(const char* proc) {
    bool running = false;
    forEachEntry(proc, [&](const char* pid) {
        if (running || !isNumber(pid)) return;
        std::string command;
        // The kernel cuts `comm` to 15 characters; this name has 12, so it can be compared whole.
        if (readFirstLine(std::string(proc) + "/" + pid + "/comm", command) && command == "ModemManager")
            running = true;
    });
    return running;
}

}  // namespace vup
