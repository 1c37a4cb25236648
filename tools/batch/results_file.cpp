#include "results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vupbatch {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

std::string textOrNull(const std::string& text) { return text.empty() ? "null" : quoted(text); }

std::string timeOrNull(std::int64_t ms) { return ms < 0 ? "null" : quoted(isoTime(ms)); }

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

std::string isoTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string resultLine(const DeviceRun& run) {
    const bool ended = run.state == RunState::done;
    return "{\"device\":" + quoted(run.path) + ",\"name\":" + quoted(run.shortName) +
           ",\"serial\":" + textOrNull(run.serial) + ",\"state\":" + quoted(stateWord(run)) +
           ",\"ok\":" + (ended && run.succeeded ? "true" : "false") +
           ",\"exit\":" + (ended ? std::to_string(run.code) : "null") + ",\"message\":" + quoted(run.message) +
           ",\"start\":" + timeOrNull(run.startedWall) + ",\"end\":" + timeOrNull(run.endedWall) +
           ",\"log\":" + textOrNull(run.logPath) + ",\"trace\":" + textOrNull(run.tracePath) + "}\n";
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
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = "vup-batch: cannot write the results " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) {
        error = "vup-batch: cannot write the results " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vupbatch
