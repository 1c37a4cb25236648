// The folder a checked program is replayed in: a fresh one of its own,
// holding the script file the trace recorded (vel.cfg) or nothing, so that
// a replay follows the recorded run wherever it is started.
#pragma once

#include <string>

#include "replay_plan.h"

namespace vup::sim {

struct ReplayFolder {
    std::string path;  // empty: none made
};

// False with `error` when the folder or its script cannot be written.
bool replayFolderMake(ReplayFolder& folder, const ReplayPlan& plan, std::string& error);
// The folder and what the run left in it, gone.
void replayFolderRemove(ReplayFolder& folder);
// A program named by a path (one with a slash) as an absolute path, so that
// it is still found from another folder; a bare name is looked up in PATH.
std::string programFromAnywhere(const std::string& program);

}  // namespace vup::sim
