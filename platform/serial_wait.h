// The serial layer's timing, the same on every system: the read that waits in steps, wakes on
// data and ends after an idle limit; the write that first lets the driver's transmit queue drain
// and then sends within the port's write limit; the message pump inside those waits. Each
// system's half gives only the small steps below (posix/serial.cpp, win32/serial.cpp).
// Not for use outside platform/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/detail.h"
#include "platform/serial.h"

namespace kelvra::platform::detail {

using SerialClock = std::chrono::steady_clock;

// Pause between looks at the transmit queue while it drains before a write.
inline constexpr std::chrono::milliseconds kDrainPoll{1};

// The steps one open line offers the loops.
class LineSteps {
public:
    virtual ~LineSteps() = default;
    // Waits at most `wait` for received bytes and takes what is there (at most `room`, which is
    // never 0): the bytes taken; 0 when none came (possibly before `wait` was over); -1 when the
    // line failed, with the last error text set.
    virtual long receive(std::uint8_t* into, std::size_t room, std::chrono::milliseconds wait) = 0;
    // Bytes still waiting in the driver's transmit queue; 0 when the system cannot say.
    virtual std::size_t queuedOutput() = 0;
    // Sends what goes out of `data` (count > 0) before `deadline`: the bytes sent, or -1 when
    // the line failed, with the last error text set.
    virtual long send(const std::uint8_t* data, std::size_t count,
                      SerialClock::time_point deadline) = 0;
};

// What a handle was opened as; a handle the layer did not give out gets the defaults and the
// name "handle <n>".
PortEntry portEntryOf(SerialHandle handle);

// Waits until the transmit queue is empty, running the pump on every look when `pump`. A queue
// that does not shrink for `limit` is given up on (a wedged device must not hang the caller).
void drainTransmitQueue(LineSteps& line, bool pump, std::chrono::milliseconds limit);

// serialWrite's rule: drain, then send within `limit`. Bytes sent, or kSerialWriteFailed.
int writeWithinLimit(LineSteps& line, const std::uint8_t* data, std::size_t count, bool pump,
                     std::chrono::milliseconds limit);

// serialRead's rule (serial.h): receives in steps of at most stepMs (and at most kPumpSlice on
// a thread with a message pump, which runs before the first step and then every kPumpSlice)
// until `count` bytes are in or idle steps add up to limitMs. Bytes received, or
// kSerialReadFailed when the line failed before anything came. `firstData`, when given, is set
// to when the first bytes came (left alone when none came), for the session recording.
int readUntilIdle(LineSteps& line, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
                  std::uint32_t stepMs, SerialClock::time_point* firstData = nullptr);

}  // namespace kelvra::platform::detail
