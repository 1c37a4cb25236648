// vup --check [port options]: whether a download could start on this host,
// found out without sending a byte: one line per finding, then the verdict.
#pragma once

namespace vup {

// True when one of the arguments is exactly --check.
bool wantsHostCheck(int argumentCount, char** arguments);

// Reads the other arguments as a download would, looks, and prints. The
// exit code is 0 when a download could start, else the code the download
// would end with: 15 when the device cannot be had, 30 for a damaged
// image, an option's own code for a bad option.
int runHostCheck(int argumentCount, char** arguments);

}  // namespace vup
