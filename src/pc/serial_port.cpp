#include "pc/serial_port.h"

#include <algorithm>

#include "pc/flow_stats.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "trace/trace_recorder.h"

namespace vup {

ByteRing<receiveRingSize> rxRing;
ByteRing<transmitRingSize> txRing;
std::atomic<bool> txBusy{false};
std::atomic<bool> xoffReceived{false};
std::atomic<bool> xonXoffEnabled{false};
std::atomic<std::uint32_t> rxBytesDropped{0};

namespace {

const SerialBackend* activeBackend = nullptr;
bool installed = false;
std::uint8_t currentDivisor = defaultDivisor;
// Set once per install by the backend thread that reports the loss first:
// it claims the report, writes the status, then says the line is lost, so
// whoever sees it lost reads the whole status.
std::atomic<bool> lossClaimed{false};
PlatformStatus lossStatus;
std::atomic<bool> lineLost{false};
// Main line only: the loss has been handed to the teller.
bool lossTold = false;
void (*lossTeller)(const PlatformStatus& loss) = nullptr;
std::vector<std::string> lineNotes;  // main line only
std::atomic<std::uint32_t> longHoldUps{0};
std::atomic<std::int64_t> lastLongHoldUpNs{0};

void forgetLoss() {
    lineLost.store(false);
    lossClaimed.store(false);
    lossStatus = PlatformStatus{};
    lossTold = false;
}

// Right after the backend call in which the main line may have found the
// line lost, so that what is said comes where it happened among the
// program's output; a loss a backend thread found is said at the main
// line's next call into the driver.
void tellLossOnce() {
    if (lossTold || !lineLost.load(std::memory_order_acquire)) return;
    lossTold = true;
    if (lossTeller != nullptr) lossTeller(lossStatus);
}

}  // namespace

void serialUseBackend(const SerialBackend* backend) { activeBackend = backend; }

PlatformStatus serialInstall(const DownloadSettings& settings) {
    if (activeBackend == nullptr || installed) {
        PlatformStatus refused;
        refused.problem = PlatformProblem::noBackend;
        refused.detail = installed ? "vup: the serial line is already in use by this program"
                                   : "vup: no serial backend on this platform";
        return refused;
    }
    forgetLoss();
    lineNotes.clear();
    longHoldUps.store(0);
    lastLongHoldUpNs.store(0);
    PlatformStatus status = activeBackend->install(settings);
    installed = status.ok();
    if (installed) {
        currentDivisor = settings.divisor;
        trace::recordRateChange(settings.divisor);
    }
    return status;
}

void serialRemove() {
    if (!installed) return;
    activeBackend->remove();
    installed = false;
    tellLossOnce();
}

bool serialInstalled() { return installed; }

void serialSetRate(std::uint8_t divisor) {
    currentDivisor = divisor;
    if (!installed) return;
    trace::recordRateChange(divisor);
    activeBackend->setRate(divisor);
}

std::uint8_t serialDivisor() { return currentDivisor; }

bool serialLineLost() { return lineLost.load(std::memory_order_acquire); }

const std::vector<std::string>& serialLineNotes() { return lineNotes; }

void uartLineNote(const std::string& text) {
    if (std::find(lineNotes.begin(), lineNotes.end(), text) == lineNotes.end()) lineNotes.push_back(text);
}

PlatformStatus serialLineLoss() { return serialLineLost() ? lossStatus : PlatformStatus{}; }

void serialTellLineLossWith(void (*tell)(const PlatformStatus& loss)) { lossTeller = tell; }

bool serialQueueByte(std::uint8_t byte) {
    // A full ring (no caller comes near it) refuses the byte rather than
    // wrap into reading as empty; "more than ten" tells the caller to stop.
    if (ringWaiting(txRing) == transmitRingSize - 1) return true;
    ringAppend(txRing, byte);
    return ringWaiting(txRing) > transmitPacingLimit;
}

void serialKick() {
    // Nothing installed, nothing to hand a byte to: it stays queued.
    if (!installed) return;
    // Order matters: txBusy, then XOFF, then an empty ring. The read index is
    // ours only while we hold txBusy, and the flag goes on before the byte is
    // handed over, so the backend's empty report finds both up to date. On
    // a PC the interrupt cannot run inside this test; a backend thread can,
    // so txBusy is claimed by compare-and-exchange.
    //
    // The queuing store of the write index and this load are sequentially
    // consistent, as are the backend's store of txBusy off and its re-check
    // of the ring in uartTransmitterEmpty: either this kick sees txBusy off,
    // or the re-check sees the byte just queued. A byte is never left
    // waiting with the transmitter idle.
    if (txBusy.load(std::memory_order_seq_cst)) return;
    if (xoffReceived.load(std::memory_order_acquire)) return;
    if (ringEmpty(txRing)) return;
    bool idle = false;
    if (!txBusy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
    std::uint8_t byte = 0;
    // Between the test of the ring and the claim the backend may have
    // taken the byte and given txBusy up again: then there is nothing to
    // send, and nothing can be queued meanwhile (the queue is ours).
    if (!ringTake(txRing, byte)) {
        txBusy.store(false, std::memory_order_seq_cst);
        return;
    }
    trace::recordSent(byte);
    activeBackend->transmit(byte);
    tellLossOnce();
}

bool serialPutByte(std::uint8_t byte) {
    if (serialQueueByte(byte)) return false;
    serialKick();
    return true;
}

std::uint16_t serialTxWaiting() { return ringWaiting(txRing); }

bool serialTransmitterDrained() {
    if (!ringEmpty(txRing) || txBusy.load(std::memory_order_seq_cst)) return false;
    const bool drained =
        !installed || activeBackend->transmitterDrained == nullptr || activeBackend->transmitterDrained();
    tellLossOnce();
    return drained;
}

bool serialGetByte(std::uint8_t& byte) { return ringTake(rxRing, byte); }

void serialEnableXonXoff() {
    xonXoffEnabled.store(true);
    if (installed && activeBackend->deviceFlowControl != nullptr) activeBackend->deviceFlowControl(true);
}

void serialReleaseXoff() {
    if (xonXoffEnabled.load(std::memory_order_acquire)) trace::recordFlowControl(trace::Flow::released);
    xoffReceived.store(false, std::memory_order_release);
    if (installed && activeBackend->releaseXoff != nullptr) activeBackend->releaseXoff();
    serialKick();
}

std::uint32_t serialLongHoldUps() { return longHoldUps.load(std::memory_order_acquire); }

std::int64_t serialLastLongHoldUpNs() { return lastLongHoldUpNs.load(std::memory_order_acquire); }

void platformWait() {
    if (activeBackend != nullptr && activeBackend->wait != nullptr) activeBackend->wait();
    tellLossOnce();
}

void uartReceivedByte(std::uint8_t byte) {
    if (xonXoffEnabled.load(std::memory_order_acquire)) {
        if (byte == xoffByte) {
            xoffReceived.store(true, std::memory_order_release);
            trace::recordReceived(byte, trace::EventKind::receivedXoff);
            flowXoffTaken();
            return;
        }
        if (byte == xonByte) {
            xoffReceived.store(false, std::memory_order_release);
            trace::recordReceived(byte, trace::EventKind::receivedXon);
            flowXonTaken();
            return;
        }
    }
    // A full ring keeps what it holds and drops the newcomer: the oldest
    // bytes are the ones the protocol reads first.
    if (ringWaiting(rxRing) == receiveRingSize - 1) {
        rxBytesDropped.fetch_add(1, std::memory_order_relaxed);
        trace::recordReceived(byte, trace::EventKind::receivedDropped);
        return;
    }
    trace::recordReceived(byte, trace::EventKind::received);
    ringAppend(rxRing, byte);
}

bool uartTransmitterEmpty(std::uint8_t& next) {
    if (!xoffReceived.load(std::memory_order_acquire) && ringTake(txRing, next)) {
        trace::recordSent(next);
        return true;
    }
    txBusy.store(false, std::memory_order_seq_cst);
    // A byte queued between the test above and the store found txBusy still
    // on, and its kick did nothing: take it up here, unless a kick has
    // claimed the transmitter meanwhile.
    const bool queuedMeanwhile =
        txRing.writeIndex.load(std::memory_order_seq_cst) != txRing.readIndex.load(std::memory_order_relaxed);
    if (xoffReceived.load(std::memory_order_acquire) || !queuedMeanwhile) return false;
    bool idle = false;
    if (!txBusy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return false;
    if (ringTake(txRing, next)) {
        trace::recordSent(next);
        return true;
    }
    txBusy.store(false, std::memory_order_release);
    return false;
}

void uartLineLost(const PlatformStatus& loss) {
    bool claimed = false;
    if (!lossClaimed.compare_exchange_strong(claimed, true, std::memory_order_acq_rel)) return;
    lossStatus = loss;
    // A loss without a named problem is still a loss.
    if (lossStatus.problem == PlatformProblem::none) lossStatus.problem = PlatformProblem::other;
    lineLost.store(true, std::memory_order_release);
    trace::recordLineLost(static_cast<std::uint8_t>(lossStatus.problem), lossStatus.osError);
}

void uartMainLineHeldUp(std::int64_t ns) {
    if (ns < longHoldUpNs) return;
    lastLongHoldUpNs.store(ns, std::memory_order_release);
    longHoldUps.fetch_add(1, std::memory_order_acq_rel);
}

void serialResetDriver() {
    if (installed) serialRemove();
    ringClear(rxRing);
    ringClear(txRing);
    txBusy.store(false);
    xoffReceived.store(false);
    xonXoffEnabled.store(false);
    rxBytesDropped.store(0);
    currentDivisor = defaultDivisor;
    forgetLoss();
    longHoldUps.store(0);
    lastLongHoldUpNs.store(0);
}

}  // namespace vup
