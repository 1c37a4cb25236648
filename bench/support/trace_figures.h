// Figures read from the simulator's byte trace: every byte both ways,
// stamped with the end of its time on the simulated line.
#pragma once

#include <string>
#include <vector>

namespace vup::bench {

struct StreamFigures {
    long bytes = 0;
    double lineTime = 0;  // what the bytes need at the rate, s
    double measured = 0;  // first byte's start to last byte's end, s
    double utilisation() const { return measured > 0 ? lineTime / measured : 0; }
};

struct ProbeFigures {
    int handshakes = 0;  // probes the modem received
    int exact = 0;       // probe heard at 19,200 and its echo written at 9,600, both unchanged
};

struct TraceFigures {
    std::vector<StreamFigures> streams;  // loader, modem code (as far as they got)
    ProbeFigures probe;
    long bytesFromPc = 0;
    int xoffs = 0;
    long mostBytesAfterAnXoff = 0;  // reaching the modem after its XOFF ended, before its XON
};

TraceFigures readTrace(const std::string& trace, long rate);

// From vup's own trace (VUP_TRACE): at each XOFF vup received, the bytes it
// had handed to the line and that had not yet left it by a 16550-like
// account, plus those it handed over after, until the XON. What the
// modem hears after its XOFF is this plus whatever the simulator's own
// lateness in delivering the XOFF adds.
struct VupXoffFigures {
    int xoffs = 0;
    long mostWaitingAndAfter = 0;  // not yet begun at the XOFF (behind the byte on the wire), and sent after it
    long mostAheadAndAfter = 0;    // the byte on the wire counted too
    long mostHandedOverAfter = 0;
};
VupXoffFigures readVupTrace(const std::string& trace);

}  // namespace vup::bench
