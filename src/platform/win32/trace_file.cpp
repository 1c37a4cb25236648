// No conversation trace is written on Windows: a note has nowhere to go.
#include <string_view>

#include "seam/records.h"


namespace vup {

void traceNoteLine(std::string_view) {}
bool traceWritten() { return false; }

}  // namespace vup
