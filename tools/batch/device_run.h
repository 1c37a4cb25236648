// One device of a batch: what its vup run has told so far, and how it
// ended. Plain state, changed only by the events of the run and by its end,
// so that every view of it can be tested from recorded events.
#pragma once

#include <cstdint>
#include <string>

#include "run_event.h"

namespace vup::batch {

enum class RunState { waiting, running, done, notStarted };

struct DeviceRun {
    std::string path;       // as the user named it
    std::string shortName;  // for the table
    std::string logPath;    // vup's standard output and error
    std::string tracePath;  // its conversation trace, when asked for

    RunState state = RunState::waiting;
    std::string serial;   // the adapter's serial number, "" until known
    std::string adapter;  // the adapter in a few words, "" until known
    long rate = 0;
    long long loaderSize = 0;  // bytes of each image, 0 until known
    long long modemCodeSize = 0;
    std::string phase;  // the event channel's phase name
    std::int64_t phaseStartedMs = -1;  // by the run's clock (milliseconds since 1970)
    int command = 0;
    int statusByte = -1;  // the last status byte of the phase, -1 for none
    std::string image;
    long long sent = 0;
    long long total = 0;
    // The first progress event of the image, for the transfer rate.
    std::int64_t imageFirstMs = -1;
    long long imageFirstSent = 0;
    double bytesPerSecond = -1;  // -1 until two progress events of an image

    // Times on the batch's own clock, in milliseconds.
    std::int64_t startedAt = -1;
    std::int64_t endedAt = -1;
    // The same moments by the wall clock (milliseconds since 1970), for the results.
    std::int64_t startedWall = -1;
    std::int64_t endedWall = -1;

    bool sawEnd = false;
    RunEvent end;
    bool succeeded = false;
    int code = -1;        // the code shown: vup's exit status, -1 while there is none
    std::string message;  // the result line, or why the device was not started
    std::string why;      // for a failure: vup's line saying why, or what vup-batch knows
};

// About how long the run still takes, in milliseconds, from what it has
// told: the bytes left at the rate measured (or the line's rate), and a few
// seconds for each handshake, the restart and each verdict still to come.
// -1 when there is nothing to go on, or the run has ended.
std::int64_t timeLeftMs(const DeviceRun& run, std::int64_t nowWallMs);

// The words for the live table: the result code's message, or for the
// codes whose message does not say it, vup's reason in short.
std::string shortReason(const DeviceRun& run);

// vup's reason without the device it names, which the row names already.
std::string reasonBesideDevice(const DeviceRun& run);

// The table's words for where the run is: "look for modem", "send loader",
// ..., "waiting", "done", "failed", "not started".
std::string phaseLabel(const DeviceRun& run);

// Whole per cent of the current image, -1 when no image is under way.
int percentSent(const DeviceRun& run);

void applyEvent(DeviceRun& run, const RunEvent& event);

// How vup ended, as waitpid(2) gave it. Success only when vup exited with
// 0 and, where it wrote an end event, that event says the modem confirmed
// the download with the same exit code; everything else is a failure
// with a code and a message saying what is known.
void finishRun(DeviceRun& run, int waitStatus, std::int64_t now);

// A device whose vup could not be started at all.
void failToStart(DeviceRun& run, const std::string& why, std::int64_t now);

void markNotStarted(DeviceRun& run, const std::string& why);

}  // namespace vup::batch
