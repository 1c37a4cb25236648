// Files the program reads (vel.cfg), through the platform's own handles.
#pragma once

#include <cstddef>

#include "seam/platform_status.h"

namespace vup {

// Files, by a handle of the platform's own (-1: none). Opens `name` for
// reading only if it is a regular file: opening a device can act on it and
// a FIFO would block until a writer came. No handle when there is none
// such; then the status's detail says why when something is there by that
// name ("it is a directory", "it cannot be read (Permission denied)"), and
// is empty (noSuchDevice) when nothing is.
OpenedHandle fileOpenRegular(const char* name);
// Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on an
// error. Blocks only as long as the disk takes.
long fileRead(int handle, char* buffer, std::size_t size);
void fileClose(int handle);

}  // namespace vup
