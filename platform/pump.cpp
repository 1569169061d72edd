// The waits that run the calling thread's message pump, with the millisecond tick: the same on
// every system, since they need nothing but the standard library. The hook is the process's
// (process_state.h); each system's half decides what pumping means without one.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/system.h"

namespace kelvra::platform {

std::uint32_t tickMs() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

void sleepMs(std::uint32_t ms) {
    const auto length = std::chrono::milliseconds(ms);
    if (!hasMessagePump()) {
        std::this_thread::sleep_for(length);
        return;
    }
    // A thread with a window keeps it alive through the pause: the pause keeps its length, the
    // pump runs every kPumpSlice.
    const auto deadline = std::chrono::steady_clock::now() + length;
    for (;;) {
        pumpMessages();
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kPumpSlice));
    }
}

}  // namespace kelvra::platform
