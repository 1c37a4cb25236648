// VUP_EVENTS=N: the run's events as JSON Lines on descriptor N, which the
// parent (vup-batch, a fleet's agent) left open for writing. Each event is
// one object a line, in one write, so that a reader never sees half of one.
#pragma once

#include <string_view>

#include "common/json_text.h"

namespace vup {

// Opens the channel the environment names; a bad value is one warning on
// standard error and no channel.
void eventChannelOpenFromEnvironment();
bool eventChannelOpen();
// {"event":NAME,"time":NOW, then `fields`}.
void eventChannelSend(std::string_view name, const JsonObject& fields);
// No more events (the parent's descriptor itself is left to the parent).
void eventChannelClose();

}  // namespace vup
