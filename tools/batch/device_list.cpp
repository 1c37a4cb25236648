/*
 * Finds serial devices through their links and recognises paths that look different but lead to
 * one device. usbSerialAdapters and sameDeviceTwice both compare the resolved path that canonical
 * gives, so two links to one device count as one. shortNames works on the text of the paths alone
 * and does not touch the file system.
 */
#include "device_list.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace vup::batch {

namespace fs = std::filesystem;

namespace {

std::string lastPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A by-path name of a USB device holds "-usb-" (or "-usbv2-", "-usbv3-"
// beside it from newer udev); what comes before it is the controller.
std::size_t usbPartAt(const std::string& name) {
    const std::size_t at = name.find("-usb");
    return at == std::string::npos ? at : at + 1;
}

// Resolves symbolic links. A path that cannot be resolved, such as one that does not exist, falls
// back to its absolute form with "." and ".." removed, so it can still be compared.
std::string canonical(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? fs::absolute(path, error).lexically_normal().string() : real.string();
}

}  // namespace

std::vector<std::string> usbSerialAdapters(const std::string& byPathDir) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error argument, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(byPathDir, error)) {
        const std::string name = entry.path().filename().string();
        if (usbPartAt(name) != std::string::npos) names.push_back(name);
    }
    // Directory order is unspecified. Sorting also puts usb-... before usbv2-... under one
    // controller, as '-' sorts before 'v', so the loop below keeps the usb-... link.
    std::sort(names.begin(), names.end());
    // The newer udev links (usbv2-...) name a device that a usb-... link
    // names already.
    std::vector<std::string> adapters;
    std::vector<std::string> seen;
    for (const std::string& name : names) {
        const std::string path = (fs::path(byPathDir) / name).string();
        const std::string real = canonical(path);
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        adapters.push_back(path);
    }
    return adapters;
}

std::vector<std::string> shortNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    std::map<std::string, int> uses;
    for (const std::string& path : paths) {
        std::string name = lastPart(path);
        const std::size_t usb = usbPartAt(name);
        if (path.find("/by-path/") != std::string::npos && usb != std::string::npos) name = name.substr(usb);
        if (name.empty()) name = path;
        names.push_back(name);
        ++uses[name];
    }
    // A second pass, because a clash shows only once all names are counted: /dev/ttyUSB0 and
    // /tmp/ttyUSB0 both give ttyUSB0, so both get their whole path.
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (uses[names[index]] > 1) names[index] = paths[index];
    }
    return names;
}

std::string sameDeviceTwice(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> byReal;
    for (const std::string& path : paths) {
        const std::string real = canonical(path);
        // emplace leaves an existing entry alone, so found->second is the path named earlier.
        const auto [found, inserted] = byReal.emplace(real, path);
        if (!inserted) {
            return "vup-batch: " + found->second + " and " + path + " are the same device (" + real +
                   "): two downloads cannot share a line";
        }
    }
    return "";
}

}  // namespace vup::batch
