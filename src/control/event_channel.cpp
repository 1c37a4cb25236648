/*
 * Sends the run's events as JSON lines to a descriptor kept in file-level state. Opening comes
 * first, since a send without a channel returns at once. Closing only forgets the number.
 */
#include "control/event_channel.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "seam/console.h"
#include "seam/platform_status.h"
#include "seam/records.h"


namespace vup {

namespace {

int channel = -1;
bool writeFailed = false;

}  // namespace

void eventChannelOpenFromEnvironment() {
    channel = -1;
    writeFailed = false;
    const char* value = std::getenv("VUP_EVENTS");
    if (value == nullptr || *value == '\0') return;
    const OpenedHandle opened = recordChannelOpen(value);
    channel = opened.handle;
    if (channel < 0) consoleErrorLine("vup: warning: VUP_EVENTS: " + opened.status.detail + "; going on without events");
}

bool eventChannelOpen() { return channel >= 0; }

void eventChannelSend(std::string_view name, const JsonObject& fields) {
    if (channel < 0) return;
    JsonObject event;
    jsonAdd(event, "event", jsonString(name));
    jsonAdd(event, "time", jsonString(utcTimestamp(utcNowMs())));
    std::string line = jsonText(event);
    // The caller's members are already joined JSON text, so they are spliced in: the closing brace
    // comes off, then a comma, the members and a new brace follow. {"event":"x","time":"T"} with
    // "n":1 becomes {"event":"x","time":"T","n":1}.
    if (!fields.members.empty()) {
        line.pop_back();
        line += "," + fields.members + "}";
    }
    line.push_back('\n');
    // The write stands left of the || so that it is still tried after a failure was reported.
    if (recordWriteWhole(channel, line) || writeFailed) return;
    // A reader that went away must not end the download: once said, the
    // events go on being tried, and lost, quietly.
    writeFailed = true;
    consoleErrorLine("vup: warning: VUP_EVENTS: an event could not be written whole; the run goes on");
}

void eventChannelClose() { channel = -1; }

}  // namespace vup
