#include "platform/posix/trace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "common/settings.h"
#include "pc/trace_format.h"
#include "pc/trace_recorder.h"
#include "platform/platform.h"
#include "platform/posix/monotonic_time.h"

namespace vup {

namespace {

// Room for over five seconds of both directions at the top rate: a writer
// held up that long by a slow disk loses events (and says so), never the line.
constexpr std::size_t ringEvents = 1 << 17;
constexpr std::chrono::milliseconds drainInterval{50};

struct TraceFile {
    int fd = -1;
    std::int64_t startedNs = 0;
    std::int64_t lastTimeUs = 0;
    int writeError = 0;
    pthread_t writer{};
    bool writerRunning = false;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<TraceEvent> batch;
    std::string text;
    // The program's own lines, from the main line, waiting for the writer.
    std::mutex notesMutex;
    std::vector<vuptrace::Record> notes;
};

TraceFile trace;

std::int64_t traceClockNs() { return monotonicNowNs() - trace.startedNs; }

void warn(const std::string& text) { consoleErrorLine("vup: warning: " + text); }

// Once the device takes XON and XOFF, they never reach the program: a note
// says from where, and the XOFF and XON are then those the line saw the
// device act on.
std::string flowText(TraceFlow what) {
    switch (what) {
    case TraceFlow::deviceTakesXonXoff:
        return "flow control: the device acts on XON/XOFF from here and takes both bytes";
    case TraceFlow::released: return "flow control: an XOFF in force is forgotten, the modem has restarted";
    }
    return "flow control";
}

std::string lossText(std::uint8_t problem, int error) {
    if (error != 0) return std::strerror(error);
    return static_cast<SerialProblem>(problem) == SerialProblem::hungUp ? "the device hung up" : "the device went away";
}

void writeText() {
    std::size_t done = 0;
    while (trace.writeError == 0 && done < trace.text.size()) {
        const ssize_t wrote = ::write(trace.fd, trace.text.data() + done, trace.text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR) {
            trace.writeError = errno;
        }
    }
    trace.text.clear();
}

void addRecord(vuptrace::Record record) {
    // Two threads stamp events; the one that claims a slot first may read
    // the clock a hair later. Times in the file never go backwards.
    if (record.timeUs < trace.lastTimeUs) record.timeUs = trace.lastTimeUs;
    trace.lastTimeUs = record.timeUs;
    trace.text += vuptrace::formatRecord(record);
    trace.text.push_back('\n');
}

void addGap(std::uint64_t count, std::int64_t timeUs) {
    vuptrace::Record gap;
    gap.kind = vuptrace::RecordKind::gap;
    gap.timeUs = timeUs;
    gap.count = count;
    addRecord(gap);
}

void addEvent(const TraceEvent& event) {
    const std::int64_t timeUs = event.timeNs / 1000;
    if (event.missedBefore != 0) addGap(event.missedBefore, timeUs);
    vuptrace::Record record;
    record.timeUs = timeUs;
    record.byte = event.byte;
    record.rate = event.rate;
    switch (event.kind) {
    case TraceEventKind::sent: record.kind = vuptrace::RecordKind::toModem; break;
    case TraceEventKind::received: record.kind = vuptrace::RecordKind::toPc; break;
    case TraceEventKind::receivedXon:
        record.kind = vuptrace::RecordKind::toPc;
        record.xon = true;
        break;
    case TraceEventKind::receivedXoff:
        record.kind = vuptrace::RecordKind::toPc;
        record.xoff = true;
        break;
    case TraceEventKind::receivedDropped:
        record.kind = vuptrace::RecordKind::toPc;
        record.dropped = true;
        break;
    case TraceEventKind::rate: record.kind = vuptrace::RecordKind::rate; break;
    case TraceEventKind::lineLost:
        record.kind = vuptrace::RecordKind::lineLost;
        record.rate = 0;
        record.text = lossText(event.byte, static_cast<int>(event.rate));
        record.byte = 0;
        break;
    case TraceEventKind::flowControl:
        record.kind = vuptrace::RecordKind::note;
        record.rate = 0;
        record.text = flowText(static_cast<TraceFlow>(event.byte));
        record.byte = 0;
        break;
    }
    addRecord(record);
}

// The command as a shell would take it back: a word with anything but
// plain characters in single quotes.
std::string commandLine(int argumentCount, char** arguments) {
    std::string line = "vup";
    for (int index = 1; index < argumentCount; ++index) {
        const std::string word = arguments[index];
        line += ' ';
        const bool plain = !word.empty() && word.find_first_not_of(
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789/=.,:_+-@%") == std::string::npos;
        if (plain) {
            line += word;
            continue;
        }
        line += '\'';
        for (const char c : word) {
            if (c == '\'') {
                line += "'\\''";
            } else {
                // A line break would end the comment; other control bytes read badly.
                line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
            }
        }
        line += '\'';
    }
    return line;
}

// Everything the recorder holds now, with the program's own lines among
// the events by their times. The lines are taken first: every event that
// was stamped before one of them is in the ring by then, or about to be.
void drainOnce() {
    std::vector<vuptrace::Record> notes;
    {
        std::lock_guard<std::mutex> lock(trace.notesMutex);
        notes.swap(trace.notes);
    }
    std::size_t nextNote = 0;
    for (;;) {
        const std::size_t got = traceTakeEvents(trace.batch.data(), trace.batch.size());
        for (std::size_t index = 0; index < got; ++index) {
            const std::int64_t timeUs = trace.batch[index].timeNs / 1000;
            while (nextNote < notes.size() && notes[nextNote].timeUs <= timeUs) addRecord(notes[nextNote++]);
            addEvent(trace.batch[index]);
        }
        if (got < trace.batch.size()) break;
        writeText();
    }
    while (nextNote < notes.size()) addRecord(notes[nextNote++]);
    writeText();
}

// The writer thread blocks every asynchronous signal, so that a signal
// meant for the program is handled on the main line. 0 or pthread's error.
int startWriterThread(pthread_t& thread, void* (*body)(void*)) {
    sigset_t all{};
    sigset_t previous{};
    sigfillset(&all);
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, synchronous);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int error = pthread_create(&thread, nullptr, body, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

void* writerLoop(void*) {
    std::unique_lock<std::mutex> lock(trace.mutex);
    while (!trace.stopping) {
        trace.wake.wait_for(lock, drainInterval);
        lock.unlock();
        drainOnce();
        lock.lock();
    }
    return nullptr;
}

}  // namespace

int traceFileOpen(const std::string& path, std::string& message) {
    // O_NOFOLLOW: a link planted where the user's file was to be is not
    // followed; O_NONBLOCK: a FIFO without a reader does not hang the open.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        // ENXIO: a FIFO nobody reads, refused by O_NONBLOCK rather than waited for.
        const std::string reason = error == ELOOP   ? "it is a symbolic link (give the file it points to)"
                                   : error == ENXIO ? "not a regular file"
                                                    : std::strerror(error);
        message = "cannot write " + path + ": " + reason;
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        message = "cannot write " + path + ": not a regular file";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void traceFileStartFromEnvironment(int argumentCount, char** arguments) {
    const char* path = std::getenv("VUP_TRACE");
    if (path == nullptr || *path == '\0' || trace.fd >= 0) return;
    std::string message;
    trace.fd = traceFileOpen(path, message);
    if (trace.fd < 0) {
        warn("VUP_TRACE: " + message + "; going on without a trace");
        return;
    }
    trace.startedNs = monotonicNowNs();
    trace.lastTimeUs = 0;
    trace.writeError = 0;
    trace.stopping = false;
    trace.batch.resize(4096);
    trace.text = vuptrace::formatHeaderLine() + "\n";
    trace.text += "# written by vup " VUP_VERSION "; times in seconds since the trace began, taken at the PC\n";
    trace.text += "# command line: " + commandLine(argumentCount, arguments) + "\n";
    vuptrace::Record start;
    start.kind = vuptrace::RecordKind::start;
    start.text = "vup";
    for (int index = 1; index < argumentCount; ++index) {
        // Piece by piece: GCC 12 at -O3 takes " " + std::string for an overlapping copy.
        start.text += ' ';
        start.text += vuptrace::encodeWord(arguments[index]);
    }
    addRecord(start);
    writeText();
    traceRecorderStart(traceClockNs, ringEvents, downloadSettings.divisor);
    const int error = startWriterThread(trace.writer, writerLoop);
    trace.writerRunning = error == 0;
    // No thread: the ring is written at the end, and what did not fit is marked as a gap.
    if (error != 0)
        warn(std::string("VUP_TRACE: no writer thread (") + std::strerror(error) +
             "); the trace is written at the end");
}

bool traceWritten() { return trace.fd >= 0; }

void traceFileNote(const std::string& text) { traceNoteLine(text); }

void traceNoteLine(std::string_view text) {
    if (trace.fd < 0) return;
    vuptrace::Record note;
    note.kind = vuptrace::RecordKind::note;
    note.timeUs = traceClockNs() / 1000;
    note.text = std::string(text);
    std::lock_guard<std::mutex> lock(trace.notesMutex);
    trace.notes.push_back(std::move(note));
}

void traceFileFinish(int exitCode) {
    if (trace.fd < 0) return;
    traceRecorderStop();
    {
        std::lock_guard<std::mutex> lock(trace.mutex);
        trace.stopping = true;
    }
    trace.wake.notify_one();
    if (trace.writerRunning) ::pthread_join(trace.writer, nullptr);
    trace.writerRunning = false;
    drainOnce();
    const std::int64_t endUs = traceClockNs() / 1000;
    if (const std::uint64_t missed = traceMissedAtEnd(); missed != 0) addGap(missed, endUs);
    vuptrace::Record end;
    end.kind = vuptrace::RecordKind::end;
    end.timeUs = endUs;
    end.exitCode = exitCode & 0xFF;
    addRecord(end);
    writeText();
    if (trace.writeError != 0) {
        const char* hint = trace.writeError == EFBIG ? " (the file-size limit, ulimit -f, was reached)" : "";
        warn(std::string("VUP_TRACE: the trace is incomplete: ") + std::strerror(trace.writeError) + hint);
    }
    ::close(trace.fd);
    trace.fd = -1;
}

}  // namespace vup
