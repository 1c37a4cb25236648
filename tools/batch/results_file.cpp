/*
 * Turns the state of each device run into a line of JSON and writes the lines to a file.
 * resultLine needs nothing but the DeviceRun, taking its state word from stateWord and its moments
 * from timeOrNull. writeResults joins the lines in the order of the runs before it opens the file,
 * then writes until the whole text is out.
 */
#include "results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/json_text.h"

namespace vup::batch {

namespace {

// A moment not reached is -1 in DeviceRun and comes out as a bare null; 0 is a real time.
std::string timeOrNull(std::int64_t ms) { return ms < 0 ? "null" : vup::jsonString(isoTime(ms)); }

const char* stateWord(const DeviceRun& run) {
    switch (run.state) {
    case RunState::done: return run.succeeded ? "flashed" : "failed";
    case RunState::notStarted: return "not_started";
    case RunState::running: return "running";
    case RunState::waiting: return "waiting";
    }
    return "waiting";
}

}  // namespace

std::string isoTime(std::int64_t ms) { return vup::utcTimestamp(ms); }

std::string resultLine(const DeviceRun& run) {
    // Only a run that is done has an exit code and can be ok; one not started gives "ok":false and
    // "exit":null.
    const bool ended = run.state == RunState::done;
    return "{\"device\":" + vup::jsonString(run.path) + ",\"name\":" + vup::jsonString(run.shortName) +
           ",\"serial\":" + vup::jsonStringOrNull(run.serial) + ",\"state\":" + vup::jsonString(stateWord(run)) +
           ",\"ok\":" + (ended && run.succeeded ? "true" : "false") +
           ",\"exit\":" + (ended ? std::to_string(run.code) : "null") + ",\"message\":" + vup::jsonString(run.message) +
           ",\"why\":" + vup::jsonStringOrNull(ended && !run.succeeded ? run.why : "") +
           ",\"start\":" + timeOrNull(run.startedWall) + ",\"end\":" + timeOrNull(run.endedWall) +
           ",\"log\":" + vup::jsonStringOrNull(run.logPath) + ",\"trace\":" + vup::jsonStringOrNull(run.tracePath) +
           "}\n";
}

bool writeResults(const std::string& path, const std::vector<DeviceRun>& runs, std::string& error) {
    std::string text;
    for (const DeviceRun& run : runs) text += resultLine(run);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "vup-batch: cannot write the results " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted before a byte went out: try again. A short write only moves `done` on, and
        // the next round sends the rest.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = "vup-batch: cannot write the results " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so success waits for it.
    if (::close(fd) != 0) {
        error = "vup-batch: cannot write the results " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vup::batch
