// The signals vup-batch waits for, turned into bytes on a pipe that its
// one poll(2) watches with the event channels: a child ended (SIGCHLD),
// the terminal changed size (SIGWINCH), or a stop was asked for (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT). A stop is never passed on to the runs: a
// download cut half way leaves a modem without firmware.
#pragma once

namespace vup::batch {

// False when the pipe or a handler could not be set up.
bool batchSignalsInstall();

// The descriptor to poll for reading.
int batchSignalsFd();

struct SignalNews {
    bool childEnded = false;
    bool resized = false;
    int stopSignal = 0;  // the first stop signal that came, 0 for none
};

// What came since the last call; empties the pipe.
SignalNews batchSignalsTake();

}  // namespace vup::batch
