// What the run's records need of the platform: the channel and the file
// they are written to, the clocks that date them, the machine's name, and
// the program's own lines in the conversation trace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "seam/platform_status.h"

namespace vup {

// Machine-readable records of a run: the event channel a parent hands in
// by descriptor, the run report appended to a file. Handles are the
// platform's own (-1: none).
//
// The descriptor named by `text`, a number the parent left open for
// writing; none, with the status saying why, when it is none such.
OpenedHandle recordChannelOpen(const char* text);
// `path` opened for appending (created 0600, the user's own record), only
// a regular file and never through a symbolic link; else the status says why.
OpenedHandle recordFileOpenAppend(const char* path);
// `line` in one write, so that it lands whole or not at all beside other
// writers; false when it was not written whole. Blocks only as long as
// the reader or the disk takes.
bool recordWriteWhole(int handle, std::string_view line);
void recordFileClose(int handle);

// The wall clock in UTC, milliseconds since 1970, for records people and
// programs read; never for timing the line.
std::int64_t utcNowMs();
// A clock that never jumps, nanoseconds from any start: how long a stream took.
std::int64_t steadyNowNs();
// This machine's name, "" when it has none to give.
std::string hostName();

// The conversation trace (VUP_TRACE), when one is written: a line of the
// program's own, at its place in time among the bytes. Does nothing
// without a trace.
void traceNoteLine(std::string_view text);
bool traceWritten();

}  // namespace vup
