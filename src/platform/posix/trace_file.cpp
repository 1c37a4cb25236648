#include "platform/posix/trace_file.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "common/settings.h"
#include "platform/posix/monotonic_time.h"
#include "seam/platform_status.h"
#include "seam/records.h"
#include "trace/trace_format.h"
#include "trace/trace_recorder.h"
#include "trace/trace_words.h"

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
    std::vector<trace::Event> batch;
    std::string text;
    // The program's own lines, from the main line, waiting for the writer.
    std::mutex notesMutex;
    std::vector<trace::Record> notes;
};

TraceFile file;

std::int64_t traceClockNs() { return monotonicNowNs() - file.startedNs; }

std::string warning(const std::string& text) { return "vup: warning: " + text; }

// Once the device takes XON and XOFF, they never reach the program: a note
// says from where, and the XOFF and XON are then those the line saw the
// device act on.
std::string flowText(trace::Flow what) {
    switch (what) {
    case trace::Flow::deviceTakesXonXoff:
        return "flow control: the device acts on XON/XOFF from here and takes both bytes";
    case trace::Flow::released: return "flow control: an XOFF in force is forgotten, the modem has restarted";
    }
    return "flow control";
}

std::string lossText(std::uint8_t problem, int error) {
    if (error != 0) return std::strerror(error);
    return static_cast<PlatformProblem>(problem) == PlatformProblem::hungUp ? "the device hung up" : "the device went away";
}

void writeText() {
    std::size_t done = 0;
    while (file.writeError == 0 && done < file.text.size()) {
        const ssize_t wrote = ::write(file.fd, file.text.data() + done, file.text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR) {
            file.writeError = errno;
        }
    }
    file.text.clear();
}

void addRecord(trace::Record record) {
    // Two threads stamp events; the one that claims a slot first may read
    // the clock a hair later. Times in the file never go backwards.
    if (record.timeUs < file.lastTimeUs) record.timeUs = file.lastTimeUs;
    file.lastTimeUs = record.timeUs;
    file.text += trace::formatRecord(record);
    file.text.push_back('\n');
}

void addGap(std::uint64_t count, std::int64_t timeUs) {
    trace::Record gap;
    gap.kind = trace::RecordKind::gap;
    gap.timeUs = timeUs;
    gap.count = count;
    addRecord(gap);
}

void addEvent(const trace::Event& event) {
    const std::int64_t timeUs = event.timeNs / 1000;
    if (event.missedBefore != 0) addGap(event.missedBefore, timeUs);
    trace::Record record;
    record.timeUs = timeUs;
    record.byte = event.byte;
    record.rate = event.rate;
    switch (event.kind) {
    case trace::EventKind::sent: record.kind = trace::RecordKind::toModem; break;
    case trace::EventKind::received: record.kind = trace::RecordKind::toPc; break;
    case trace::EventKind::receivedXon:
        record.kind = trace::RecordKind::toPc;
        record.xon = true;
        break;
    case trace::EventKind::receivedXoff:
        record.kind = trace::RecordKind::toPc;
        record.xoff = true;
        break;
    case trace::EventKind::receivedDropped:
        record.kind = trace::RecordKind::toPc;
        record.dropped = true;
        break;
    case trace::EventKind::rate: record.kind = trace::RecordKind::rate; break;
    case trace::EventKind::lineLost:
        record.kind = trace::RecordKind::lineLost;
        record.rate = 0;
        record.text = lossText(event.byte, static_cast<int>(event.rate));
        record.byte = 0;
        break;
    case trace::EventKind::flowControl:
        record.kind = trace::RecordKind::note;
        record.rate = 0;
        record.text = flowText(static_cast<trace::Flow>(event.byte));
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
    std::vector<trace::Record> notes;
    {
        std::lock_guard<std::mutex> lock(file.notesMutex);
        notes.swap(file.notes);
    }
    std::size_t nextNote = 0;
    for (;;) {
        const std::size_t got = trace::takeEvents(file.batch.data(), file.batch.size());
        for (std::size_t index = 0; index < got; ++index) {
            const std::int64_t timeUs = file.batch[index].timeNs / 1000;
            while (nextNote < notes.size() && notes[nextNote].timeUs <= timeUs) addRecord(notes[nextNote++]);
            addEvent(file.batch[index]);
        }
        if (got < file.batch.size()) break;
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
    std::unique_lock<std::mutex> lock(file.mutex);
    while (!file.stopping) {
        file.wake.wait_for(lock, drainInterval);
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

std::string traceFileStartFromEnvironment(int argumentCount, char** arguments) {
    const char* path = std::getenv("VUP_TRACE");
    if (path == nullptr || *path == '\0' || file.fd >= 0) return {};
    std::string message;
    file.fd = traceFileOpen(path, message);
    if (file.fd < 0) {
        return warning("VUP_TRACE: " + message + "; going on without a trace");
    }
    file.startedNs = monotonicNowNs();
    file.lastTimeUs = 0;
    file.writeError = 0;
    file.stopping = false;
    file.batch.resize(4096);
    file.text = trace::formatHeaderLine() + "\n";
    file.text += "# written by vup " VUP_VERSION "; times in seconds since the trace began, taken at the PC\n";
    file.text += "# command line: " + commandLine(argumentCount, arguments) + "\n";
    trace::Record start;
    start.kind = trace::RecordKind::start;
    start.text = "vup";
    for (int index = 1; index < argumentCount; ++index) {
        // Piece by piece: GCC 12 at -O3 takes " " + std::string for an overlapping copy.
        start.text += ' ';
        start.text += trace::encodeWord(arguments[index]);
    }
    addRecord(start);
    writeText();
    trace::startRecording(traceClockNs, ringEvents, downloadSettings.divisor);
    const int error = startWriterThread(file.writer, writerLoop);
    file.writerRunning = error == 0;
    // No thread: the ring is written at the end, and what did not fit is marked as a gap.
    if (error != 0)
        return warning(std::string("VUP_TRACE: no writer thread (") + std::strerror(error) +
                       "); the trace is written at the end");
    return {};
}

bool traceWritten() { return file.fd >= 0; }

void traceFileNote(const std::string& text) { traceNoteLine(text); }

void traceNoteLine(std::string_view text) {
    if (file.fd < 0) return;
    trace::Record note;
    note.kind = trace::RecordKind::note;
    note.timeUs = traceClockNs() / 1000;
    note.text = std::string(text);
    std::lock_guard<std::mutex> lock(file.notesMutex);
    file.notes.push_back(std::move(note));
}

std::string traceFileFinish(int exitCode) {
    if (file.fd < 0) return {};
    trace::stopRecording();
    {
        std::lock_guard<std::mutex> lock(file.mutex);
        file.stopping = true;
    }
    file.wake.notify_one();
    if (file.writerRunning) ::pthread_join(file.writer, nullptr);
    file.writerRunning = false;
    drainOnce();
    const std::int64_t endUs = traceClockNs() / 1000;
    if (const std::uint64_t missed = trace::missedAtEnd(); missed != 0) addGap(missed, endUs);
    trace::Record end;
    end.kind = trace::RecordKind::end;
    end.timeUs = endUs;
    end.exitCode = exitCode & 0xFF;
    addRecord(end);
    writeText();
    std::string warned;
    if (file.writeError != 0) {
        const char* hint = file.writeError == EFBIG ? " (the file-size limit, ulimit -f, was reached)" : "";
        warned = warning(std::string("VUP_TRACE: the trace is incomplete: ") + std::strerror(file.writeError) + hint);
    }
    ::close(file.fd);
    file.fd = -1;
    return warned;
}

}  // namespace vup
