/*
 * Makes and removes the folder a checked program runs in. The path in ReplayFolder is the sign
 * that a folder exists: making sets it, removing clears it, so removal can be repeated or called
 * when nothing was made.
 */
#include "replay_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vup::sim {

bool replayFolderMake(ReplayFolder& folder, const ReplayPlan& plan, std::string& error) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/vup-replay-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder for the replay (" + pattern + "): " + std::strerror(errno);
        return false;
    }
    folder.path = pattern;
    if (!plan.scriptPlayed) return true;
    std::ofstream script(folder.path + "/vel.cfg", std::ios::binary);
    script.write(plan.script.data(), static_cast<std::streamsize>(plan.script.size()));
    // Closing flushes the buffer, so a write that fails late still shows in the test below.
    script.close();
    if (!script) {
        error = "cannot write the recorded vel.cfg in " + folder.path;
        replayFolderRemove(folder);
        return false;
    }
    return true;
}

void replayFolderRemove(ReplayFolder& folder) {
    if (folder.path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder.path, ignored);
    folder.path.clear();
}

std::string programFromAnywhere(const std::string& program) {
    if (program.find('/') == std::string::npos) return program;
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(program, failed);
    return failed ? program : absolute.string();
}

}  // namespace vup::sim
