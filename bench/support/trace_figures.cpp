/*
 * Turns text traces of a serial line into counts and times for the bench. readTrace has parse make
 * entries of its text, then walks them once in the order they stand, so the lines must be in time
 * order. readVupTrace works line by line instead, keeping a running estimate of when the line
 * falls idle. Both follow a hold from XOFF to XON and fold its counts into the maxima when it
 * ends, or after the loop if the trace stops first. No state outlives a call.
 */
#include "trace_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace vup::bench {

namespace {

constexpr double bitsPerByte = 10.0;
constexpr unsigned erasureComplete = 0x16;
constexpr unsigned xoff = 0x13;
constexpr unsigned xon = 0x11;
constexpr unsigned probe = 0x55;

struct Entry {
    double time = 0;
    bool fromPc = false;
    unsigned byte = 0;
    unsigned rate = 0;
    bool altered = false;  // heard as FF, or written as another byte
};

// Keeps the lines that give a time, a direction, a hex byte and "@rate"; other lines are skipped
// without an error. The width 15 in the format leaves room for the terminator in `what`, and once
// the two directions are checked, the first letter tells them apart.
std::vector<Entry> parse(const std::string& trace) {
    std::vector<Entry> entries;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        Entry entry;
        char what[16] = {};
        if (std::sscanf(line.c_str(), " %lf %15s %x @%u", &entry.time, what, &entry.byte, &entry.rate) != 4) continue;
        if (std::strcmp(what, "pc>modem") != 0 && std::strcmp(what, "modem>pc") != 0) continue;
        entry.fromPc = what[0] == 'p';
        entry.altered = line.find(" heard as ") != std::string::npos || line.find(" written as ") != std::string::npos;
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

TraceFigures readTrace(const std::string& trace, long rate) {
    const std::vector<Entry> entries = parse(trace);
    // Ten bit times a byte: at 115,200 bit/s about 86.8 microseconds. `rate` must be positive for
    // this and the figures built on it to mean anything.
    const double byteTime = bitsPerByte / static_cast<double>(rate);
    TraceFigures figures;
    // A stream runs from the modem's "erasure complete" to its next byte
    // that is not flow control (the verdict, or an error).
    StreamFigures* stream = nullptr;
    double first = 0;
    double last = 0;
    // Negative means no hold is open; otherwise only the sign of this time matters.
    double xoffAt = -1;
    long afterXoff = 0;
    const Entry* probeEntry = nullptr;
    for (const Entry& entry : entries) {
        if (entry.fromPc) {
            ++figures.bytesFromPc;
            if (stream != nullptr) {
                if (stream->bytes == 0) first = entry.time;
                last = entry.time;
                ++stream->bytes;
            }
            if (xoffAt >= 0) ++afterXoff;
            // A later probe replaces one still unanswered, so several probes before one echo count
            // as one handshake. The pointer stays valid because `entries` no longer changes.
            if (entry.byte == probe && entry.rate == 19200) probeEntry = &entry;
            continue;
        }
        // Flow control counts only while a stream is open. Both branches continue, so neither byte
        // reaches the code below that ends a stream.
        if (entry.byte == xoff && stream != nullptr) {
            ++figures.xoffs;
            xoffAt = entry.time;
            afterXoff = 0;
            continue;
        }
        if (entry.byte == xon && stream != nullptr) {
            figures.mostBytesAfterAnXoff = std::max(figures.mostBytesAfterAnXoff, afterXoff);
            xoffAt = -1;
            continue;
        }
        if (probeEntry != nullptr && entry.byte == probe) {
            ++figures.probe.handshakes;
            if (!probeEntry->altered && !entry.altered && entry.rate == 9600) ++figures.probe.exact;
            probeEntry = nullptr;
            continue;
        }
        // Stamps mark the end of a byte, so last - first misses the first byte's own time: three
        // bytes back to back span two byte times, and adding one gives three. A stream that has
        // carried nothing stays open here.
        if (stream != nullptr && stream->bytes > 0) {
            stream->lineTime = static_cast<double>(stream->bytes) * byteTime;
            stream->measured = last - first + byteTime;
            stream = nullptr;
        }
        // Any other modem byte ends a hold as well, without an XON.
        if (xoffAt >= 0) figures.mostBytesAfterAnXoff = std::max(figures.mostBytesAfterAnXoff, afterXoff);
        xoffAt = -1;
        if (entry.byte == erasureComplete) {
            figures.streams.emplace_back();
            // Growing the vector may move its elements, so the pointer is taken afresh after each
            // emplace_back.
            stream = &figures.streams.back();
        }
    }
    if (stream != nullptr && stream->bytes > 0) {
        stream->lineTime = static_cast<double>(stream->bytes) * byteTime;
        stream->measured = last - first + byteTime;
    }
    if (xoffAt >= 0) figures.mostBytesAfterAnXoff = std::max(figures.mostBytesAfterAnXoff, afterXoff);
    return figures;
}

VupXoffFigures readVupTrace(const std::string& trace) {
    VupXoffFigures figures;
    std::istringstream lines(trace);
    // When the last byte handed over will have left the line; earlier than the current time means
    // the line is idle.
    double lineFree = 0;
    double byteTime = bitsPerByte / 115200.0;
    bool held = false;
    long counted = 0;
    long waiting = 0;
    long after = 0;
    for (std::string line; std::getline(lines, line);) {
        double time = 0;
        char what[16] = {};
        unsigned value = 0;
        // A rate is decimal but a byte is hex, so the line is read as a rate first and read again
        // below if it is not one. A rate of 0 leaves the byte time as it was.
        if (std::sscanf(line.c_str(), " %lf %15s %u", &time, what, &value) == 3 && std::strcmp(what, "rate") == 0) {
            if (value > 0) byteTime = bitsPerByte / static_cast<double>(value);
            continue;
        }
        if (std::sscanf(line.c_str(), " %lf %15s %x", &time, what, &value) != 3) continue;
        if (std::strcmp(what, "pc>modem") == 0) {
            // A byte starts once the line is free, or at once if it is idle already.
            lineFree = std::max(lineFree, time) + byteTime;
            if (held) {
                ++counted;
                ++waiting;
                ++after;
            }
            continue;
        }
        if (std::strcmp(what, "modem>pc") != 0) continue;
        if (line.find(" xoff") != std::string::npos && !held) {
            held = true;
            ++figures.xoffs;
            // Time the line still needs for its backlog. With 2.5 byte times left, `counted`
            // rounds up to 3, including the byte under way, and `waiting` rounds down to 2, the
            // bytes not yet begun.
            const double left = lineFree - time;
            // The trace's times are rounded to the microsecond.
            counted = left > 0 ? static_cast<long>(left / byteTime + 0.999) : 0;
            waiting = left > 0 ? static_cast<long>(left / byteTime + 1e-6 / byteTime) : 0;
            after = 0;
        } else if (line.find(" xon") != std::string::npos && held) {
            held = false;
            figures.mostWaitingAndAfter = std::max(figures.mostWaitingAndAfter, waiting);
            figures.mostAheadAndAfter = std::max(figures.mostAheadAndAfter, counted);
            figures.mostHandedOverAfter = std::max(figures.mostHandedOverAfter, after);
        }
    }
    if (held) {
        figures.mostWaitingAndAfter = std::max(figures.mostWaitingAndAfter, waiting);
        figures.mostAheadAndAfter = std::max(figures.mostAheadAndAfter, counted);
        figures.mostHandedOverAfter = std::max(figures.mostHandedOverAfter, after);
    }
    return figures;
}

}  // namespace vup::bench
