// The advice for a refused device follows its mode: a group helps only
// when the group may read and write.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/permission_advice.h"

namespace vup {
namespace {

// An empty part is found in any text, so an empty entry in says would prove nothing and one in
// never would always fail.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each row goes through permissionAdvice once, and the resulting text is searched for phrases it
// must hold and phrases it must not, so wording outside those phrases can change freely.
TEST(PermissionAdvice, FitsTheDeviceMode) {
    struct Case {
        const char* name;
        // In order: mode in octal, owner, group, user, then two flags. The rows show the flags
        // apart: false, true is a user who joined the group after this login began, and true, true
        // is one whose login already has it.
        DeviceAccess access;
        std::vector<std::string> says;
        // Wrong advice is caught here. The root group row forbids "-aG root" rather than
        // "usermod", because its proper advice still has a usermod command, for dialout.
        std::vector<std::string> never;
    };
    // The group bits are the middle octal digit: 0660 gives 6, read and write, so joining can
    // help; 0640 gives 4, read only, so even a member is sent to the owner or a new mode.
    const Case cases[] = {
        {"group may read and write; not a member",
         {0660, "root", "dialout", "ada", false, false},
         {"belongs to group 'dialout': join it (sudo usermod -aG dialout ada)", "next login"},
         {"udev", "newgrp"}},
        {"group root may read and write: never advise joining it",
         {0660, "root", "root", "ada", false, false},
         {"belongs to group 'root' (mode 0660), which is not one to join", "MODE=\"0660\", GROUP=\"dialout\"",
          "sudo usermod -aG dialout ada"},
         {"-aG root", "join it"}},
        {"joined after this login began",
         {0660, "root", "dialout", "ada", false, true},
         {"which you have joined but this login predates", "newgrp dialout"},
         {"usermod", "udev"}},
        {"the user has no name",
         {0660, "root", "20", "", false, false},
         {"group '20': join it (sudo usermod -aG 20 $USER)"},
         {}},
        {"only the owner: joining its group would not help",
         {0600, "root", "root", "ada", false, false},
         {"only its owner 'root' may read and write it (mode 0600), not its group 'root'",
          "MODE=\"0660\", GROUP=\"dialout\"", "or run vup as 'root'"},
         {"usermod", "join it"}},
        {"group may only read",
         {0640, "uucp", "dialout", "ada", false, true},
         {"only its owner 'uucp'", "(mode 0640)", "MODE=\"0660\", GROUP=\"dialout\"", "run vup as 'uucp'"},
         {"usermod", "newgrp"}},
        {"no one may",
         {0000, "root", "tty", "ada", false, false},
         {"no one but root may read and write it (mode 0000)", "MODE=\"0660\"", "run vup as 'root'"},
         {"usermod"}},
        {"in the group already: something else refuses",
         {0660, "root", "dialout", "ada", true, true},
         {"is yours already", "access control list"},
         {"usermod", "newgrp", "udev"}},
        {"everyone may: something else refuses",
         {0666, "root", "tty", "ada", false, false},
         {"mode 0666 lets everyone read and write it", "access control list"},
         {"usermod", "udev"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string advice = permissionAdvice(c.access);
        // The leading separator lets the advice follow an earlier clause, and the next check keeps
        // it on one line.
        EXPECT_TRUE(advice.starts_with("; ")) << advice;
        EXPECT_EQ(advice.find('\n'), std::string::npos) << advice;
        for (const std::string& part : c.says) EXPECT_TRUE(contains(advice, part)) << advice;
        for (const std::string& part : c.never) EXPECT_FALSE(contains(advice, part)) << advice;
    }
}

}  // namespace
}  // namespace vup
