// The serial layer's waits, written once over each system's small steps (serial_wait.h).
#include "platform/serial_wait.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/system.h"

namespace kelvra::platform::detail {

using std::chrono::milliseconds;

PortEntry portEntryOf(SerialHandle handle) {
    auto entry = lookupPort(handle);
    if (entry) return *entry;
    PortEntry unknown;
    unknown.path = "handle " + std::to_string(handle);
    return unknown;
}

void drainTransmitQueue(LineSteps& line, bool pump, milliseconds limit) {
    std::size_t last = std::numeric_limits<std::size_t>::max();
    auto progressAt = SerialClock::now();
    for (;;) {
        if (pump) pumpMessages();
        const std::size_t queued = line.queuedOutput();
        if (queued == 0) return;
        const auto now = SerialClock::now();
        if (queued != last) {
            last = queued;
            progressAt = now;
        } else if (now - progressAt >= limit) {
            return;
        }
        sleepMs(static_cast<std::uint32_t>(kDrainPoll.count()));
    }
}

int writeWithinLimit(LineSteps& line, const std::uint8_t* data, std::size_t count, bool pump,
                     milliseconds limit) {
    drainTransmitQueue(line, pump, limit);
    if (count == 0) return 0;
    if (data == nullptr) return kSerialWriteFailed;
    const long sent = line.send(data, count, SerialClock::now() + limit);
    return sent < 0 ? kSerialWriteFailed : static_cast<int>(sent);
}

int readUntilIdle(LineSteps& line, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
                  std::uint32_t stepMs, SerialClock::time_point* firstData) {
    const bool pump = hasMessagePump();
    milliseconds step(stepMs == 0 ? 1 : stepMs);
    if (pump) step = std::min(step, kPumpSlice);
    const milliseconds limit(limitMs);

    std::size_t got = 0;
    SerialClock::duration idle{};
    SerialClock::time_point pumpedAt{};
    for (;;) {
        // Before the first step, then once a slice has passed: bytes trickling in make many
        // short steps, and a pump is not free (a window's whole event loop, a round trip to
        // the window server).
        if (pump && SerialClock::now() - pumpedAt >= kPumpSlice) {
            pumpedAt = SerialClock::now();
            pumpMessages();
        }
        const auto before = SerialClock::now();
        const long n = line.receive(buffer + got, count - got, step);
        if (n < 0) return got == 0 ? kSerialReadFailed : static_cast<int>(got);
        if (n > 0) {
            if (got == 0 && firstData != nullptr) *firstData = SerialClock::now();
            got += static_cast<std::size_t>(n);
            if (got == count) return static_cast<int>(got);
            continue;  // a step that brings data adds nothing to the idle time
        }
        idle += SerialClock::now() - before;
        if (idle >= limit) return static_cast<int>(got);
    }
}

}  // namespace kelvra::platform::detail
