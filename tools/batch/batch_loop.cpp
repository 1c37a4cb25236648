/*
 * Drives a batch from one thread around a single poll(2). Each pass of Batch::run() takes the
 * pending signals, collects ended children, starts waiting devices while the limits allow,
 * redraws, and then sleeps until a pipe or the clock wakes it. Progress read from a child's event
 * channel goes through change(), which edits the DeviceRun and either prints the difference or
 * marks the table for redrawing. `runs` and `children` share one index per device, and a stop
 * notice in the heading is what ends further starts.
 */
#include "batch_loop.h"

#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string.h>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "batch_signals.h"
#include "batch_view.h"
#include "results_file.h"

namespace vup::batch {

namespace {

// Redraws of the live table at most this often, and at least once a
// second for the clocks.
constexpr std::int64_t redrawGapMs = 100;
constexpr std::int64_t clockTickMs = 1000;
// A line longer than this is no event; it is dropped.
constexpr std::size_t longestEvent = 64 * 1024;

// Whole seconds and the nanosecond part are joined in milliseconds, the rest cut off: 2 s and
// 345678901 ns give 2345.
std::int64_t clockMs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Durations and timeouts use the monotonic clock, so setting the system time during a batch does
// not bend them; wallMs() serves the time stamps and the table's estimates of time left.
std::int64_t nowMs() { return clockMs(CLOCK_MONOTONIC); }
std::int64_t wallMs() { return clockMs(CLOCK_REALTIME); }

// Owns the drawing state of the output: the size to lay out for, how many lines the last table
// took, and whether the reader has gone. It keeps a reference to the settings, which must outlive
// it.
class Screen {
public:
    explicit Screen(const BatchSettings& settings) : settings(settings) { measure(); }

    // Goes on after a short write until the whole text is out. Once a write fails for another
    // reason than EINTR, this and later texts are dropped without an error to the caller.
    void write(const std::string& text) {
        std::size_t done = 0;
        while (!broken && done < text.size()) {
            const ssize_t wrote = ::write(settings.outputFd, text.data() + done, text.size() - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            } else if (wrote < 0 && errno == EINTR) {
                continue;
            } else {
                // A terminal or reader that has gone: the runs go on unwatched.
                broken = true;
            }
        }
    }

    // When the output is no terminal or the size cannot be read, the width and height already in
    // `style` stay as they are.
    void measure() {
        winsize size{};
        if (settings.terminal && ::ioctl(settings.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            style.width = size.ws_col;
            style.height = size.ws_row > 0 ? size.ws_row : 24;
        }
        style.colour = settings.colour;
    }

    // The table again over the one drawn before, in one write.
    void draw(const std::vector<std::string>& lines) {
        std::string text;
        if (drawn == 0) text += "\x1b[?25l";  // no cursor flickering over the bars
        // The cursor rests on the row below the table, since each table line ends in a newline.
        // After a table of 5 lines, "\x1b[5A" brings it back to the first of them.
        if (drawn > 0) text += "\r\x1b[" + std::to_string(drawn) + "A";
        // Each row is erased before its new text, or a shorter line would leave the end of the old
        // one standing.
        for (const std::string& line : lines) text += "\x1b[2K" + line;
        // Clears what is left below when the new table has fewer lines than the last.
        text += "\x1b[J";
        drawn = static_cast<int>(lines.size());
        write(text);
    }

    // Gives the cursor back, which the first draw() hid. Without a draw there is nothing to undo,
    // so the file form gets no escape codes from here.
    void release() {
        if (drawn > 0) write("\x1b[?25h");
    }

    ViewStyle style;

private:
    const BatchSettings& settings;
    int drawn = 0;
    bool broken = false;
};

// The first device with the short name "usb 1/a" gives "01-usb_1_a". The number keeps two logs
// apart even when their cleaned names are equal, and a slash left in would point into another
// folder.
std::string logName(std::size_t index, const std::string& shortName) {
    std::string name = shortName;
    for (char& c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and each
        // byte of a UTF-8 name would turn into an underscore.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == ' ') c = '_';
    }
    const std::string number = std::to_string(index + 1);
    return (number.size() < 2 ? "0" + number : number) + "-" + name;
}

// Devices that were never started do not count here, so holding devices back does not itself add
// to the failures that --max-failures compares.
int failures(const std::vector<DeviceRun>& runs) {
    return static_cast<int>(std::count_if(
        runs.begin(), runs.end(), [](const DeviceRun& run) { return run.state == RunState::done && !run.succeeded; }));
}

int runningCount(const std::vector<DeviceRun>& runs) {
    return static_cast<int>(
        std::count_if(runs.begin(), runs.end(), [](const DeviceRun& run) { return run.state == RunState::running; }));
}

// "14:05:31", local time: the line form's stamp on each line.
std::string localClock(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

// The log's last lines: when the run ended, how, and on which adapter.
std::string logFooter(const DeviceRun& run) {
    std::string text = "vup-batch: " + run.path + " ended " + isoTime(run.endedWall) + " after " +
                       clockTime(run.endedAt - run.startedAt) + ": " + std::to_string(run.code) + " " + run.message +
                       "\n";
    // The reason gets its own line only when it says more than the message above it.
    if (!run.succeeded && !run.why.empty() && run.why != run.message) text += "vup-batch: why: " + run.why + "\n";
    text += "vup-batch: adapter: " + (run.adapter.empty() ? std::string("not known") : run.adapter);
    if (!run.serial.empty()) text += ", serial " + run.serial;
    return text + "\n";
}

// Opened without O_CREAT, so a log that does not exist is not made just for a footer. O_APPEND
// puts the text after whatever the run wrote last.
void appendToLog(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;  // the log is the run's; a lost footer costs nothing else
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, and null for a number it
// does not know.
std::string signalWord(int number) {
    const char* abbreviation = ::sigabbrev_np(number);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(number);
}

// Holds the state of one batch. `children` is sized from `runs` at construction and shares its
// indexes, so `runs` must not grow, shrink or be reordered while run() is at work.
class Batch {
public:
    Batch(std::vector<DeviceRun>& runs, const BatchSettings& settings)
        : runs(runs), settings(settings), screen(settings), children(runs.size()) {
        heading.jobs = settings.jobs;
    }

    std::int64_t run() {
        const std::int64_t begun = nowMs();
        if (!settings.terminal) {
            screen.write("vup-batch: " + std::to_string(runs.size()) + (runs.size() == 1 ? " device, " : " devices, ") +
                         (settings.jobs > 0 ? "at most " + std::to_string(settings.jobs) + " at once" : "all at once") +
                         "; logs in " + settings.logDir + "\n");
        }
        // The order matters. Signals come first so that a stop already received prevents starts in
        // the same pass, and reaping comes before starting so that a freed slot is filled at once.
        // The test for the end stands before waitForNews(), which could otherwise sleep with no
        // child left to wake it.
        for (;;) {
            noteSignals();
            reap();
            startWhatMay();
            if (runningCount(runs) == 0 && !anyWaiting()) break;
            show(false);
            waitForNews();
        }
        // The forced draw ignores the redraw gap, so the last change is in the table that stays on
        // the screen.
        show(true);
        screen.release();
        const std::int64_t took = nowMs() - begun;
        if (settings.terminal) screen.write("\n");
        for (const std::string& line :
             summaryTable(runs, took, settings.logDir, settings.colour, settings.terminal ? screen.style.width : 0)) {
            screen.write(line);
        }
        return took;
    }

private:
    bool anyWaiting() const {
        return std::any_of(runs.begin(), runs.end(),
                           [](const DeviceRun& run) { return run.state == RunState::waiting; });
    }

    // Applies a change to one device and writes what the file form says of it.
    template <typename Change>
    void change(std::size_t index, Change&& what) {
        // The copy is needed because `what` edits the run in place, and changeLines() works by
        // comparing before with after.
        const DeviceRun before = runs[index];
        what(runs[index]);
        if (!settings.terminal) {
            const std::string stamp = localClock(wallMs()) + " ";
            for (const std::string& line : changeLines(before, runs[index])) screen.write(stamp + line);
        }
        dirty = true;
    }

    // The first cause wins: a later signal or a reached failure limit finds the notice set and
    // changes nothing. Each waiting device is marked not started with `why`, so none remains for
    // startWhatMay().
    void stopStarting(const std::string& notice, const std::string& why) {
        if (!heading.stopNotice.empty()) return;
        heading.stopNotice = notice;
        if (!settings.terminal) screen.write("vup-batch: " + notice + "\n");
        for (std::size_t index = 0; index < runs.size(); ++index) {
            if (runs[index].state == RunState::waiting)
                change(index, [&](DeviceRun& run) { markNotStarted(run, why); });
        }
    }

    // A child's end needs no branch here, because reap() follows in the same pass and asks after
    // each running child itself.
    void noteSignals() {
        const SignalNews news = batchSignalsTake();
        if (news.resized) {
            screen.measure();
            dirty = true;
        }
        // SIGTERM with 3 runs going gives "SIGTERM: no new device starts; the 3 running downloads
        // finish". The children are sent nothing from here.
        if (news.stopSignal != 0) {
            const std::string name = signalWord(news.stopSignal);
            const int running = runningCount(runs);
            stopStarting(name + ": no new device starts; " +
                             (running == 1 ? std::string("the running download finishes")
                                           : "the " + std::to_string(running) + " running downloads finish"),
                         name + " came first");
        }
    }

    void startWhatMay() {
        for (std::size_t index = 0; index < runs.size(); ++index) {
            // Both limits are tested again for each device, since start() can change either: a
            // success takes a slot, and a failed start may reach the failure limit and set the
            // notice.
            if (!heading.stopNotice.empty()) return;
            if (settings.jobs > 0 && runningCount(runs) >= settings.jobs) return;
            if (runs[index].state != RunState::waiting) continue;
            start(index);
        }
    }

    void start(std::size_t index) {
        DeviceRun& run = runs[index];
        const std::string base = settings.logDir + "/" + logName(index, run.shortName);
        run.logPath = base + ".log";
        const std::string trace = settings.trace ? base + ".trace" : "";
        run.tracePath = trace;
        run.startedWall = wallMs();
        std::string error;
        // Taken before the launch, so the time spent in startVup() counts towards the run.
        const std::int64_t now = nowMs();
        if (!startVup(settings.launch, run.path, run.logPath, trace, children[index], error)) {
            // The whole failed start is one change, so it is compared with the waiting state. The
            // trace path is cleared, and the run ends at the wall time at which it started.
            change(index, [&](DeviceRun& device) {
                device.state = RunState::running;
                device.tracePath.clear();
                device.endedWall = device.startedWall;
                failToStart(device, error, now);
            });
            // The other call is in reap(), which deals with runs that have a child process; a run
            // that never got one has to be checked here.
            afterEnd();
            return;
        }
        change(index, [&](DeviceRun& device) {
            device.state = RunState::running;
            device.startedAt = now;
        });
    }

    void afterEnd() {
        // With a limit of 2, the second failure stops further starts. When nothing waits any more
        // there is nothing to hold back, and no notice appears.
        if (settings.maxFailures > 0 && failures(runs) >= settings.maxFailures && anyWaiting()) {
            const std::string limit = "--max-failures " + std::to_string(settings.maxFailures);
            stopStarting(limit + " reached: no new device starts", limit + " reached");
        }
    }

    // Reads until the channel is empty or closed. It counts on a non-blocking descriptor, since a
    // blocking one would hold up the whole batch here once the child falls silent.
    void readEvents(std::size_t index) {
        VupChild& child = children[index];
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(child.eventFd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got <= 0) {
                ::close(child.eventFd);
                // The -1 takes the channel out of the next poll. A closed channel left in the set
                // would report at once each time, and the loop would spin.
                child.eventFd = -1;
                return;
            }
            child.unread.append(buffer, static_cast<std::size_t>(got));
            std::size_t newline;
            // A read may end inside a line: after "ab\ncd" the line "ab" is handled and "cd" waits
            // in `unread` for the rest. Lines that parseRunEvent() refuses are passed over.
            while ((newline = child.unread.find('\n')) != std::string::npos) {
                const std::string line = child.unread.substr(0, newline);
                child.unread.erase(0, newline + 1);
                RunEvent event;
                if (parseRunEvent(line, event)) change(index, [&](DeviceRun& run) { applyEvent(run, event); });
            }
            // Only an unfinished line is left at this point, so the test bounds the memory a
            // channel without newlines can take.
            if (child.unread.size() > longestEvent) child.unread.clear();
        }
    }

    void reap() {
        for (std::size_t index = 0; index < runs.size(); ++index) {
            VupChild& child = children[index];
            if (runs[index].state != RunState::running || child.pid <= 0) continue;
            if (!child.reaped) {
                int status = 0;
                // WNOHANG keeps the loop from blocking, and asking for one pid at a time ties the
                // status to its run.
                const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
                if (done == child.pid) {
                    child.reaped = true;
                    child.waitStatus = status;
                }
            }
            if (!child.reaped) continue;
            // What the run wrote before it ended is read before its end counts.
            if (child.eventFd >= 0) readEvents(index);
            if (child.eventFd >= 0) {
                // Only another holder of the channel keeps it open now.
                ::close(child.eventFd);
                child.eventFd = -1;
            }
            const std::int64_t now = nowMs();
            change(index, [&](DeviceRun& run) {
                run.endedWall = wallMs();
                finishRun(run, child.waitStatus, now);
            });
            // The footer reads the end time and the result, so it can be built only after the
            // change above has stored them.
            appendToLog(runs[index].logPath, logFooter(runs[index]));
            afterEnd();
        }
    }

    void show(bool last) {
        if (!settings.terminal) return;
        const std::int64_t now = nowMs();
        // Without news the table is redrawn once a second for its clocks; with news, once 100 ms
        // have passed. A change 40 ms after the last draw is held back here, and waitForNews()
        // then sleeps at most the remaining 60 ms.
        if (!last && !dirty && now - lastDraw < clockTickMs) return;
        if (!last && now - lastDraw < redrawGapMs) return;
        heading.wallNow = wallMs();
        screen.draw(liveTable(runs, heading, now, screen.style));
        lastDraw = now;
        dirty = false;
    }

    void waitForNews() {
        std::vector<pollfd> fds;
        std::vector<std::size_t> owners;
        // The signal pipe has slot 0, so the channel in slot `at` belongs to owners[at - 1].
        fds.push_back({batchSignalsFd(), POLLIN, 0});
        for (std::size_t index = 0; index < runs.size(); ++index) {
            if (children[index].eventFd >= 0 && !children[index].reaped) {
                fds.push_back({children[index].eventFd, POLLIN, 0});
                owners.push_back(index);
            }
        }
        // The file form has no clock to move, so it sleeps without limit until a descriptor has
        // something.
        int timeout = -1;
        if (settings.terminal) {
            const std::int64_t due = lastDraw + (dirty ? redrawGapMs : clockTickMs);
            // A draw that is overdue gives 0, so poll only looks and returns.
            timeout = static_cast<int>(std::clamp<std::int64_t>(due - nowMs(), 0, clockTickMs));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // A timeout or an interrupted poll needs no handling, as the next pass looks at signals
        // and children anyway.
        if (ready <= 0) return;
        for (std::size_t at = 1; at < fds.size(); ++at) {
            // Any event counts, not just POLLIN: a hang-up without data must also reach read(),
            // which then finds the end and closes the channel.
            if (fds[at].revents != 0) readEvents(owners[at - 1]);
        }
    }

    std::vector<DeviceRun>& runs;
    const BatchSettings& settings;
    Screen screen;
    std::vector<VupChild> children;
    BatchHeading heading;
    bool dirty = true;
    // Puts the last draw a full tick before time 0, so the first show() draws at once.
    std::int64_t lastDraw = -clockTickMs;
};

}  // namespace

std::int64_t runBatch(std::vector<DeviceRun>& runs, const BatchSettings& settings) {
    Batch batch(runs, settings);
    return batch.run();
}

int batchExitStatus(const std::vector<DeviceRun>& runs) {
    const int notFlashed = static_cast<int>(std::count_if(runs.begin(), runs.end(), [](const DeviceRun& run) {
        return !(run.state == RunState::done && run.succeeded);
    }));
    // A process status keeps eight bits, so 256 unflashed devices would read as 0, a success. The
    // cap also keeps the count clear of 101 to 103, which have their own meanings: 130 devices
    // give 100.
    return std::min(notFlashed, maxCountedFailures);
}

}  // namespace vup::batch
