// The serial backend for Linux and other POSIX systems: a real serial
// device or a pseudo-terminal, an I/O thread in place of the UART
// interrupt, a tick thread in place of the timer interrupt.
#pragma once

#include "pc/serial_port.h"

namespace vup {

const SerialBackend* posixSerialBackend();

}  // namespace vup
