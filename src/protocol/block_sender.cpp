#include "protocol/block_sender.h"

#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/download_events.h"
#include "protocol/wait_for.h"

namespace vup {

namespace {

// A byte the modem sent during the stream, told as it is.
std::uint8_t heard(std::uint8_t byte) {
    noteStatusByte(byte);
    return byte;
}

// A byte received in the normal path: the modem's in-stream statuses pass
// on, everything else is a message this program does not know.
ResultCode normalPathResult(std::uint8_t byte) {
    if (byte >= firstStreamStatus && byte <= lastStreamStatus) return byte;
    return UnknownMessage;
}

// A byte received while txRing drains is passed on as it is, save the two
// values that would read as "image complete" and "download succeeded"
// although part of the image was never sent.
ResultCode drainingResult(std::uint8_t byte) {
    if (byte == 0 || byte == DownloadSucceeded) return UnknownMessage;
    return byte;
}

// Waits until txRing is empty, restarting the transmitter as XOFF lifts.
// 0 once drained, else the stream's result.
ResultCode drainTransmitRing() {
    timeoutTimer.store(drainTicks);
    // Time is looked at first: once it is out, a byte that came with it is too late.
    const Found found = waitFor({lookTimeUp(timeoutTimer), lookByte, lookLineLost, kickTransmitter, lookTxAtMost(0)});
    if (found.look == lookByte) return drainingResult(heard(found.byte));
    if (found.look == lookLineLost) return LineLost;
    if (found.look == lookTxAtMost(0)) return 0;
    return ModemNotResponding;
}

// After the last byte is queued: waits until the whole image has left the
// line, so that the verdict wait starts only once the modem has had every
// byte. Until then a byte from the modem answers the stream, as in the
// normal path, and the transmitter is restarted after each XON, since
// nothing else would move the last bytes on. 0 once drained.
ResultCode finishStream() {
    timeoutTimer.store(drainTicks);
    // The byte is looked at before the drained test: a byte seen together
    // with it may have come first, and must never pass for the verdict.
    const Found found = waitFor({lookTimeUp(timeoutTimer), lookByte, lookLineLost, kickTransmitter, lookTxDrained});
    if (found.look == lookByte) return normalPathResult(heard(found.byte));
    if (found.look == lookLineLost) return LineLost;
    if (found.look == lookTxDrained) return 0;
    return ModemNotResponding;
}

ResultCode streamImage(const Image& image, StreamProgress& progress) {
    for (int chunk = 0; chunk < image.chunkCount; ++chunk) {
        const std::uint8_t* bytes = image.chunks[chunk].location;
        const std::uint16_t count = image.chunks[chunk].count;
        for (std::uint16_t index = 0; index < count; ++index) {
            // A mark is told before the byte that completes its interval is queued.
            streamProgressAhead(progress);
            const bool throttled = serialQueueByte(bytes[index]);
            streamProgressByte(progress);
            if (throttled) {
                const ResultCode drained = drainTransmitRing();
                if (drained != 0) return drained;
                continue;
            }
            serialKick();
            std::uint8_t byte = 0;
            if (serialGetByte(byte)) return normalPathResult(heard(byte));
        }
    }
    return finishStream();
}

std::uint32_t imageLength(const Image& image) {
    std::uint32_t length = 0;
    for (int chunk = 0; chunk < image.chunkCount; ++chunk) length += image.chunks[chunk].count;
    return length;
}

}  // namespace

ResultCode sendImage(const Image& image) {
    const StreamImage which = &image == &modemCodeImage ? StreamImage::modemCode : StreamImage::loader;
    StreamProgress progress = streamProgressStart(which, imageLength(image));
    const ResultCode result = streamImage(image, progress);
    streamProgressEnd(progress, result);
    return result;
}

}  // namespace vup
