// The mode switch the updater runs before the engine: the one exchange, and the freeing of a
// logger that an earlier run left held in its bootloader.
#include "app/rewrite_mode.h"

#include <algorithm>
#include <cstdint>

#include "KelvraUpdate.h"
#include "engine/programming_mode.h"
#include "platform/serial.h"

namespace kelvra::app {

namespace {

// The mode switch's result when its own request came back: the echo starts 01 70 01, a frame
// of command 0x70 whose status byte (the sub-code 1) is no status the application sends.
constexpr int kEchoedRequest = KELVRAUPDATE_UNKNOWN_STATUS;

// The echo probe: the application's line (500000 Bd, 8N1), two wake-up bytes, and as long to wait
// for them as the mode switch waits for its answer.
constexpr std::uint32_t kApplicationBaud = 500000;
constexpr int kOneStopBit = 0;
constexpr std::uint8_t kWakeUp[] = {0x00, 0x00};
constexpr std::uint32_t kEchoLimitMs = 300;
constexpr std::uint32_t kEchoStepMs = 20;

}  // namespace

bool LineEchoes(int port) {
    platform::LineSettings settings;
    settings.baud = kApplicationBaud;
    settings.stopBits = kOneStopBit;
    platform::SerialHandle handle = platform::kInvalidHandle;
    if (platform::serialOpen(port, settings, handle) != platform::kSerialOk) return false;
    platform::serialPurge(handle, 0);
    platform::serialPurge(handle, 1);
    std::uint8_t back[sizeof kWakeUp] = {0xFF, 0xFF};
    const int sent = platform::serialWrite(handle, kWakeUp, sizeof kWakeUp, false);
    const int got = sent == static_cast<int>(sizeof kWakeUp)
                        ? platform::serialRead(handle, kEchoLimitMs, back, sizeof back, kEchoStepMs)
                        : 0;
    platform::serialClose(handle);
    return got == static_cast<int>(sizeof kWakeUp) && std::equal(back, back + got, kWakeUp);
}

int SwitchToRewriteMode(int port) {
    const int first = KelvraUpdate_CheckModeIn(port);
    if (first != kEchoedRequest) return first;
    if (engine::LeaveProgrammingMode(port) != 0) return first;
    return KelvraUpdate_CheckModeIn(port);
}

}  // namespace kelvra::app
