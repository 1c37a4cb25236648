/*
 * Explains why a serial device could not be opened for lack of permission, and what the user can
 * do about it. readDeviceAccess collects the facts from the device's inode, the user and group
 * databases and the running process; permissionAdvice then chooses the words from those facts
 * alone, without asking the system again. It tests the widest permission first, everyone, then the
 * group, then the owner, and the first case that fits decides. The text starts with a semicolon,
 * to be joined to a message that comes before it.
 */
#include "platform/posix/permission_advice.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace vup {

namespace {

constexpr mode_t readWrite = S_IRUSR | S_IWUSR;
constexpr mode_t groupReadWrite = S_IRGRP | S_IWGRP;
constexpr mode_t othersReadWrite = S_IROTH | S_IWOTH;

// The rule that hands a serial device to the usual group for modems.
constexpr const char* udevRule = "a udev rule with MODE=\"0660\", GROUP=\"dialout\"";

// The mask leaves at most four octal digits, which fit the buffer with their end mark; shorter
// modes are padded, so 060 gives "0060".
std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Asks about the running process, not the group database, so a group joined since login does not
// show. The effective group is compared separately because POSIX leaves open whether getgroups
// includes it.
bool processHasGroup(gid_t group) {
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // On failure this is -1, the loop does not run and the answer is false.
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

// Covers the listed members only; a user's primary group is normally not recorded there, so
// readDeviceAccess compares that one itself.
bool groupDatabaseLists(const group& entry, const char* user) {
    if (user == nullptr || entry.gr_mem == nullptr) return false;
    for (char** member = entry.gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, user) == 0) return true;
    }
    return false;
}

}  // namespace

std::string permissionAdvice(const DeviceAccess& access) {
    const std::string group = "'" + access.groupName + "'";
    const std::string owner = "'" + access.ownerName + "'";
    // With no known name, the shell fills in $USER when the suggested command is run.
    const std::string user = access.userName.empty() ? "$USER" : access.userName;
    const std::string mode = " (mode " + octalMode(access.mode) + ")";
    if ((access.mode & othersReadWrite) == othersReadWrite) {
        return "; its mode " + octalMode(access.mode) +
               " lets everyone read and write it: something else refuses it (an access control list or a security "
               "module)";
    }
    // Both bits are needed: mode 0640 leaves 0040 under the mask, not 0060, and falls through to
    // the owner's case.
    if ((access.mode & groupReadWrite) == groupReadWrite) {
        if (access.userInGroupNow) {
            return "; the device's group " + group + mode +
                   " is yours already: something else refuses it (an access control list or a security module)";
        }
        // The database has the user in the group but the process does not, as the check above has
        // ruled out; a login takes its groups once, at its start.
        if (access.userListedInGroup) {
            return "; the device belongs to group " + group +
                   ", which you have joined but this login predates: log out and in again (or run 'newgrp " +
                   access.groupName + "')";
        }
        // Group root is not one for users to join: a member may read and
        // write far more than this device.
        if (access.groupName == "root" || access.groupName == "0") {
            return "; the device belongs to group " + group + mode +
                   ", which is not one to join: give it to a group such as dialout with " + udevRule +
                   " and join that group (sudo usermod -aG dialout " + user + ", then log in again)";
        }
        return "; the device belongs to group " + group + ": join it (sudo usermod -aG " + access.groupName + " " +
               user + ") and log in again, as a new group counts from the next login";
    }
    // Joining the group would not help here: it may not read and write.
    const std::string who = (access.mode & readWrite) == readWrite
                                ? "only its owner " + owner + " may read and write it"
                                : "no one but root may read and write it";
    return "; " + who + mode + ", not its group " + group + ": give it to a group with " + udevRule +
           " and join that group, or run vup as " + ((access.mode & readWrite) == readWrite ? owner : "'root'");
}

bool readDeviceAccess(const std::string& path, DeviceAccess& access) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    access.mode = status.st_mode & 07777;
    // getpwuid may reuse its storage on the next call, so the owner's name is copied before the
    // user's own entry is looked up below. An id without an entry is shown as its number.
    const passwd* owner = ::getpwuid(status.st_uid);
    access.ownerName = owner != nullptr ? owner->pw_name : std::to_string(status.st_uid);
    const group* entry = ::getgrgid(status.st_gid);
    access.groupName = entry != nullptr ? entry->gr_name : std::to_string(status.st_gid);
    const passwd* self = ::getpwuid(::geteuid());
    access.userName = self != nullptr ? self->pw_name : "";
    access.userInGroupNow = processHasGroup(status.st_gid);
    // Listed as a member, or having the group as primary group in the user database: either counts
    // as joined, whether or not this process has it yet.
    access.userListedInGroup =
        (entry != nullptr && groupDatabaseLists(*entry, self != nullptr ? self->pw_name : nullptr)) ||
        (self != nullptr && self->pw_gid == status.st_gid);
    return true;
}

}  // namespace vup
