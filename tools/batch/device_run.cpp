/*
 * Moves one DeviceRun from its first event to its verdict and words its state for display.
 * applyEvent folds the events in as they arrive; finishRun then weighs the wait status against the
 * end event kept in the run. Events must therefore be applied before finishRun, since an end event
 * applied later would not change the verdict. failToStart and markNotStarted close a run that has
 * no wait status.
 */
#include "device_run.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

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
        run.rate = event.rate;
        break;
    case EventKind::phase:
        run.phase = event.phase;
        run.command = event.command;
        // What follows belongs to the phase that just ended; left in place, an old status byte or
        // percentage would be shown for the new one.
        run.statusByte = -1;
        run.image.clear();
        run.sent = run.total = 0;
        run.imageFirstMs = -1;
        run.bytesPerSecond = -1;
        break;
    case EventKind::status:
        // A status event for another phase is ignored, so it cannot relabel the current one.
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
        // The first event of an image is only the anchor, and bytes sent before it do not count:
        // 1000 bytes at 5000 ms, then 5000 at 7000 ms, give 4000 * 1000 / 2000 = 2000 bytes per
        // second. An event without a readable time has timeMs -1, so the next event becomes the
        // anchor instead. A time no later than the anchor keeps the previous rate and avoids a
        // division by zero.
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
    // A death by signal gets the shell's form of code, 128 plus the signal number: SIGKILL, 9,
    // gives 137.
    const int status = exited ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.code = status;
    if (!exited) {
        run.succeeded = false;
        run.message = "vup was ended by " + signalName(WTERMSIG(waitStatus));
        if (!run.sawEnd) run.message += " before its result";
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
        return;
    }
    run.succeeded = status == 0 && end.result == vup::DownloadSucceeded;
    if (status == 0 && !run.succeeded) run.code = end.result;  // never shown as a 0
    run.message = end.message.empty() ? vup::resultMessageLine(static_cast<vup::ResultCode>(end.result)) : end.message;
    if (!end.signal.empty()) run.message += " (" + end.signal + " came during the download)";
}

void failToStart(DeviceRun& run, const std::string& why, std::int64_t now) {
    run.state = RunState::done;
    // A start time already set is kept; otherwise start and end are the same moment and the run
    // lasts 0 ms. The wall clock fields are not touched here.
    if (run.startedAt < 0) run.startedAt = now;
    run.endedAt = now;
    run.succeeded = false;
    // The code a shell gives for a command it cannot find.
    run.code = 127;
    run.message = why;
}

// Leaves code at its present value and sets no times, so a run that was only waiting keeps -1 in
// them.
void markNotStarted(DeviceRun& run, const std::string& why) {
    run.state = RunState::notStarted;
    run.message = why;
}

}  // namespace vup::batch
