// A test on the real POSIX serial backend against a far end of the test's
// own kind (anything with a `slavePath`): settings, driver and timers from
// scratch before each case, and given back after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "platform/posix/posix_serial.h"

namespace vup {

template <typename Peer>
class PosixBackendTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(peer.slavePath.empty());
        resetSettings();
        serialResetDriver();
        resetTimers();
        serialUseBackend(posixSerialBackend());
        downloadSettings.devicePath = peer.slavePath.c_str();
    }
    void TearDown() override {
        serialRemove();
        serialResetDriver();
        resetTimers();
        resetSettings();
    }
    bool install(std::uint8_t divisor) {
        downloadSettings.divisor = divisor;
        return serialInstall(downloadSettings).ok();
    }

    Peer peer;
};

}  // namespace vup
