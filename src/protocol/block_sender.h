// Streams one embedded image to the modem, never more than eleven bytes
// ahead of the line, and stops at the first byte the modem sends back.
#pragma once

#include <cstdint>

#include "common/result_codes.h"
#include "image/image.h"

namespace vup {

inline constexpr std::uint16_t drainTicks = 180;  // bound of each wait for txRing to empty
inline constexpr std::uint8_t firstStreamStatus = 24;
inline constexpr std::uint8_t lastStreamStatus = 29;

// 0 once every byte has left the line; 13 when txRing did not drain in
// time, or the last bytes did not leave within 180 ticks of the last
// queued; 24 to 29 for a status byte received while ten or fewer bytes
// waited or the last ones were still on their way, 31 for any other byte there;
// a byte received while txRing drained, unchanged (0 to 255), except 00h
// and 14h, which give 31. Tells the stream's progress and marks as run
// events.
ResultCode sendImage(const Image& image);

}  // namespace vup
