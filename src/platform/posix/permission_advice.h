// What to tell a user whom the system refused a serial device: the advice
// has to fit the device's mode, since joining a group helps only when that
// group may read and write it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vup {

struct DeviceAccess {
    mode_t mode = 0;                 // the device's permission bits
    std::string ownerName;           // user name, or the number when it has none
    std::string groupName;           // group name, or the number when it has none
    std::string userName;            // who runs the program; empty when unknown
    bool userInGroupNow = false;     // this process already has the device's group
    bool userListedInGroup = false;  // the group database lists the user (from the next login on)
};

// The clause that follows "permission denied (...)", starting with "; ".
std::string permissionAdvice(const DeviceAccess& access);

// The facts above for the device at `path` and this process; false when
// the device cannot be looked at.
bool readDeviceAccess(const std::string& path, DeviceAccess& access);

}  // namespace vup
