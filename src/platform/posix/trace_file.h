// VUP_TRACE=file: the conversation trace written to a file (format in
// tools/modem/TRACE.md), the platform's side of trace_recorder.h.
//
// Principles of operation. At start the file is opened (created 0600: it
// is the user's conversation; refused when its last component is a
// symbolic link or it is no regular file) and a writer thread drains the
// recorder's ring every 50 ms, formats the events and writes them, so the
// line's path never waits on the file and a trace is on disk up to the
// last 50 ms even if the program is killed. Time is CLOCK_MONOTONIC since
// the trace started. A file that cannot be opened or written gives a
// warning line for the program to show (the platform prints nothing); the
// download goes on without (the rest of) the trace.
#pragma once

#include <cstdint>
#include <string>

namespace vup {

// Starts a trace when VUP_TRACE names a file; `arguments` go into its
// first record. Does nothing when the variable is unset or empty. Returns
// the warning to show when the trace cannot be had, else "".
[[nodiscard]] std::string traceFileStartFromEnvironment(int argumentCount, char** arguments);
// A note record at this moment (main line), written with the next batch.
void traceFileNote(const std::string& text);
// Writes the rest and the exit code, and closes the file. Idempotent.
// Returns the warning to show when the trace is incomplete, else "".
[[nodiscard]] std::string traceFileFinish(int exitCode);

// The open itself, for tests: -1 with `message` set when refused.
int traceFileOpen(const std::string& path, std::string& message);

}  // namespace vup
