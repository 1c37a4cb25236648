#include "device_run.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include "common/result_codes.h"

namespace vup::batch {

namespace {

// 15 gives "SIGTERM"; a number without an abbreviation gives "signal" and the number.
std::string signalName(int number) {
    const char* abbreviation = ::sigabbrev_np(number);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(number);
}

}  // namespace

std::string phaseLabel(const DeviceRun& run) {
    switch (run.state) {
    case RunState::waiting: return "waiting";
    case RunState::notStarted: return "not started";
    case RunState::done: return run.succeeded ? "done" : "failed";
    case RunState::running: break;
    }
    if (run.phase == "look_for_modem") {
        if (run.statusByte == vup::ErasingFlash) return "erasing flash";
        return run.command == 4 ? "look for modem again" : "look for modem";
    }
    if (run.phase == "transmit_loader") return "send loader";
    if (run.phase == "wait_for_reset") return "wait for reset";
    if (run.phase == "transmit_modem_code") return "send modem code";
    if (run.phase == "config_script") return "vel.cfg";
    if (run.phase.empty()) return "starting";
    // A phase name not listed above is shown as it came, so a new one still appears in the table.
    return run.phase;
}

int percentSent(const DeviceRun& run) {
    if (run.image.empty() || run.total <= 0) return -1;
    // Multiplied before the division, which drops the fraction: 1500 of 4000 gives 37. Dividing
    // first would give 0 until the image is complete.
    return static_cast<int>(run.sent * 100 / run.total);
}

void applyEvent(DeviceRun& run, const RunEvent& event) {
    switch (event.kind) {
    case EventKind::start:
        if (!event.serial.empty()) run.serial = event.serial;
        if (!event.adapter.empty()) run.adapter = event.adapter;
        run.rate = event.rate;
        run.loaderSize = event.loaderSize;
        run.modemCodeSize = event.modemCodeSize;
        break;
    case EventKind::phase:
        run.phase = event.phase;
        run.phaseStartedMs = event.timeMs;
        run.command = event.command;
        run.statusByte = -1;
        run.image.clear();
        run.sent = run.total = 0;
        run.imageFirstMs = -1;
        run.bytesPerSecond = -1;
        break;
    case EventKind::status:
        if (event.phase == run.phase) run.statusByte = event.statusByte;
        break;
    case EventKind::progress:
        if (event.image != run.image) {
            run.image = event.image;
            run.imageFirstMs = -1;
            run.bytesPerSecond = -1;
        }
        run.sent = event.sent;
        run.total = event.total;
        if (run.imageFirstMs < 0) {
            run.imageFirstMs = event.timeMs;
            run.imageFirstSent = event.sent;
        } else if (event.timeMs > run.imageFirstMs) {
            run.bytesPerSecond =
                static_cast<double>(event.sent - run.imageFirstSent) * 1000.0 / (event.timeMs - run.imageFirstMs);
        }
        break;
    case EventKind::end:
        run.sawEnd = true;
        run.end = event;
        break;
    }
}

void finishRun(DeviceRun& run, int waitStatus, std::int64_t now) {
    run.state = RunState::done;
    run.endedAt = now;
    const bool exited = WIFEXITED(waitStatus);
    const int status = exited ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.code = status;
    if (!exited) {
        run.succeeded = false;
        run.message = "vup was ended by " + signalName(WTERMSIG(waitStatus));
        if (!run.sawEnd) run.message += " before its result";
        run.why = run.sawEnd && !run.end.why.empty() ? run.end.why : run.message;
        return;
    }
    if (!run.sawEnd) {
        // A vup without the event channel still tells by its exit status.
        run.succeeded = status == 0;
        run.message =
            vup::resultMessageLine(status == 0 ? vup::DownloadSucceeded : static_cast<vup::ResultCode>(status));
        return;
    }
    const RunEvent& end = run.end;
    if (end.exitCode != status) {
        run.succeeded = false;
        run.message = "vup exited with " + std::to_string(status) + " after reporting " + std::to_string(end.exitCode) +
                      " (" + end.message + ")";
        run.why = run.message;
        return;
    }
    run.succeeded = status == 0 && end.result == vup::DownloadSucceeded;
    if (status == 0 && !run.succeeded) run.code = end.result;  // never shown as a 0
    run.message = end.message.empty() ? vup::resultMessageLine(static_cast<vup::ResultCode>(end.result)) : end.message;
    if (!end.signal.empty()) run.message += " (" + end.signal + " came during the download)";
    if (!run.succeeded) run.why = end.why;
}

void failToStart(DeviceRun& run, const std::string& why, std::int64_t now) {
    run.state = RunState::done;
    if (run.startedAt < 0) run.startedAt = now;
    run.endedAt = now;
    run.succeeded = false;
    run.code = 127;
    run.message = why;
    run.why = why;
}

// Leaves code at its present value and sets no times, so a run that was only waiting keeps -1 in
// them.
void markNotStarted(DeviceRun& run, const std::string& why) {
    run.state = RunState::notStarted;
    run.message = why;
}

namespace {

// Rough costs of the steps that send no image: a handshake with the
// modem's flash erase, the wait for its restart, a verdict.
constexpr std::int64_t handshakeMs = 4000;
constexpr std::int64_t restartMs = 1300;
constexpr std::int64_t verdictMs = 1000;

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

}  // namespace

std::int64_t timeLeftMs(const DeviceRun& run, std::int64_t nowWallMs) {
    if (run.state == RunState::done || run.state == RunState::notStarted) return -1;
    if (run.loaderSize <= 0 || run.modemCodeSize <= 0) return -1;
    const double bytesPerMs = run.bytesPerSecond > 0 ? run.bytesPerSecond / 1000 : run.rate / 10.0 / 1000;
    if (bytesPerMs <= 0) return -1;
    // The steps of a download in order; `at` is the one under way.
    enum Step { start, firstHandshake, loader, restart, secondHandshake, modemCode, script };
    Step at = start;
    if (run.phase == "look_for_modem") at = run.command == 4 ? secondHandshake : firstHandshake;
    if (run.phase == "transmit_loader") at = loader;
    if (run.phase == "wait_for_reset") at = restart;
    if (run.phase == "transmit_modem_code") at = modemCode;
    if (run.phase == "config_script") at = script;
    const std::int64_t inPhase =
        run.phaseStartedMs >= 0 && nowWallMs > run.phaseStartedMs ? nowWallMs - run.phaseStartedMs : 0;
    const auto stepMs = [&](Step step) -> double {
        switch (step) {
        case firstHandshake:
        case secondHandshake: return handshakeMs;
        case restart: return restartMs;
        case loader:
        case modemCode: {
            const long long size = step == loader ? run.loaderSize : run.modemCodeSize;
            const long long sent = step == at && run.total > 0 ? run.sent : 0;
            return static_cast<double>(size - sent) / bytesPerMs + verdictMs;
        }
        default: return 0;
        }
    };
    double left = 0;
    for (int step = at; step <= modemCode; ++step) {
        double part = stepMs(static_cast<Step>(step));
        // Time already spent in a step that sends nothing counts against it.
        if (step == at && at != loader && at != modemCode) part = std::max(0.0, part - static_cast<double>(inPhase));
        left += part;
    }
    return static_cast<std::int64_t>(left);
}

std::string reasonBesideDevice(const DeviceRun& run) {
    std::string why = run.why;
    if (startsWith(why, "vup: ")) why = why.substr(5);
    const std::string cannotUse = "cannot use " + run.path + ": ";
    const std::string modemOn = "the modem on " + run.path + " ";
    if (startsWith(why, cannotUse)) return why.substr(cannotUse.size());
    if (startsWith(why, modemOn)) return "the modem " + why.substr(modemOn.size());
    return why;
}

std::string shortReason(const DeviceRun& run) {
    if (run.succeeded) return "flashed";
    std::string message = run.message;
    // "ERROR(18) Modem target ..." without its number: the code stands beside it.
    if (startsWith(message, "ERROR(") && message.find(") ") != std::string::npos) {
        message = message.substr(message.find(") ") + 2);
    }
    if (run.code == 16) return "another platform";
    if (run.code == 18) return "another country";
    // "Modem reports bad CRC": the modem's own word, in short.
    if (run.code >= 24 && run.code <= 29) return startsWith(message, "Modem reports ") ? message.substr(14) : message;
    if (run.why.empty()) return message;
    std::string why = reasonBesideDevice(run);
    if (startsWith(why, "the modem ")) why = why.substr(10);
    const std::size_t stop = why.find_first_of(";:(");
    if (stop != std::string::npos && stop >= 10) why = why.substr(0, stop);
    while (!why.empty() && why.back() == ' ') why.pop_back();
    return why;
}

}  // namespace vup::batch
