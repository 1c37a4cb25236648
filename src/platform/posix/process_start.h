// What the program makes sure of before it opens anything.
//
// A process may be started with standard input, output or error closed
// (">&-", some service managers and cron wrappers). The first file or
// device it then opened would get that number, and the program's own text
// would be written into it: down the line to the modem, or into the
// trace. And a process under a file-size limit would be ended by SIGXFSZ
// on the write that passes it, where a failed write is what is wanted.
#pragma once

namespace vup {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and
// makes a write past the file-size limit fail (EFBIG) instead of ending
// the process. Call first, before anything is opened. False when a closed
// descriptor could not be filled (it then stays closed).
bool prepareProcessStart();

}  // namespace vup
