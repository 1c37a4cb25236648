#include "protocol/wait_for.h"

#include "pc/serial_port.h"

namespace vup {

namespace {

// True when `look` finds what it looks for; a byte it takes lands in `byte`.
bool finds(const Look& look, std::uint8_t& byte) {
    switch (look.kind) {
    case LookKind::byte: return serialGetByte(byte);
    case LookKind::timeUp: return look.timer->load() == 0;
    case LookKind::lineLost: return serialLineLost();
    case LookKind::txAtMost: return serialTxWaiting() <= look.limit;
    case LookKind::txDrained: return serialTransmitterDrained();
    case LookKind::kick: serialKick(); return false;
    }
    return false;
}

}  // namespace

Found waitFor(std::initializer_list<Look> looks) {
    for (;;) {
        for (const Look& look : looks) {
            std::uint8_t byte = 0;
            if (finds(look, byte)) return {look, byte};
        }
        platformWait();
    }
}

}  // namespace vup
