#include "platform/win32/serial_event.h"

#include <windows.h>

#include <atomic>

namespace vup {

namespace {

std::atomic<HANDLE> serialEvent{nullptr};

}  // namespace

bool createSerialEvent() {
    if (serialEvent.load() != nullptr) return true;
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    serialEvent.store(event);
    return event != nullptr;
}

void destroySerialEvent() {
    HANDLE event = serialEvent.exchange(nullptr);
    if (event != nullptr) ::CloseHandle(event);
}

void signalSerialEvent() {
    HANDLE event = serialEvent.load(std::memory_order_acquire);
    if (event != nullptr) ::SetEvent(event);
}

void waitForSerialEventBlocking() {
    HANDLE event = serialEvent.load(std::memory_order_acquire);
    // No event, nothing installed: nothing can arrive, so sleep a tick's worth rather than spin.
    if (event == nullptr) {
        ::Sleep(55);
        return;
    }
    ::WaitForSingleObject(event, INFINITE);
}

}  // namespace vup
