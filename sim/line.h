// The simulated serial line under a logger: a pseudo-terminal pair, the client's line settings as
// the device would see them, the corruption of bytes sent at a speed the other side does not
// listen at, and the wire time of bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>

namespace kelvra::sim::detail {

// Line settings of the client side of the pseudo-terminal.
struct LineFraming {
    std::uint32_t baud = 9600;
    int dataBits = 8;
    bool parity = false;
    int stopBits = 1;
};

struct PtyPair {
    int master = -1;  // non-blocking
    int slave = -1;   // the simulator's own descriptor, raw mode
    std::string slavePath;
};

// Opens a pseudo-terminal pair; throws std::system_error on failure. The master runs in packet
// mode: every read brings either data or the client's flushes (see takeHostRead).
PtyPair openPty();
// The same around an existing master (a terminal made by someone else, e.g. an emulated tty):
// the simulator works on a duplicate of it, so the owner's descriptor stays the owner's.
PtyPair adoptPty(int master);

// One read of the master in packet mode: the client's bytes, or a flush of its line.
struct HostRead {
    std::size_t dataOffset = 0;  // the client's bytes start here in the buffer
    std::size_t dataLength = 0;
    bool flushed = false;       // the client discarded data of its line (open, purge, close)
    bool flushedInput = false;  // among them its receive side: bytes sent to it before are gone
};
HostRead takeHostRead(const std::uint8_t* buffer, std::size_t length);
void closePty(PtyPair& pty);

// The settings the client last gave its side of the line (the master sees the slave's termios).
LineFraming readClientFraming(int master);

// True when bytes sent with `sender` framing reach a receiver listening at `receiverBaud`
// (8 data bits, no parity) corrupted. Stop bits never matter to a receiver.
bool garbledBetween(const LineFraming& sender, std::uint32_t receiverBaud);

// Deterministic corruption: never the byte itself.
inline std::uint8_t garble(std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0xA5); }

// Bits one byte takes on the wire: start, data, parity, stop.
int bitsPerByte(const LineFraming& framing);
std::chrono::nanoseconds byteTime(const LineFraming& framing);

// The receive side of a USB-UART bridge between the logger's UART and the host's tty. A Linux tty
// holds kTtyHolds bytes; once the host has left that many unread, the driver stops taking the
// chip's data and the bytes from the UART wait in the chip's receive FIFO, where those that find
// it full are lost: the bridge cannot hold the logger back. A pty's writer would just block, so
// the simulator writes through this model where it should behave as the real line does. The
// unread count is the one the simulator's own slave descriptor reports.
class BridgeFifo {
public:
    static constexpr std::size_t kTtyHolds = 4095;
    static constexpr std::size_t kFifoBytes = 576;  // CP2104's receive FIFO

    // Takes `bytes` as they arrive from the UART, one every `perByte` from when the previous
    // bytes were in, into the tty of `master`/`slave` through the FIFO; returns when the last
    // has arrived (or on `stopping`), with what the tty had no room for still in the FIFO.
    void deliver(int master, int slave, std::span<const std::uint8_t> bytes,
                 std::chrono::nanoseconds perByte, const std::atomic<bool>& stopping);
    // True while the FIFO holds bytes: then service() wants calling about every kServiceStep.
    bool holding() const;
    static constexpr std::chrono::milliseconds kServiceStep{1};
    // Moves what the tty has room for out of the FIFO; after `stuckLimit` in which the host read
    // nothing, the FIFO's bytes are lost.
    void service(int master, int slave, std::chrono::milliseconds stuckLimit);
    // Bytes lost so far because the FIFO was full.
    std::size_t dropped() const { return dropped_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    // Moves what the tty has room for out of the FIFO; true when something moved.
    bool moveToTty(int master, int slave);

    std::deque<std::uint8_t> fifo_;
    std::deque<std::pair<Clock::time_point, std::size_t>> recent_;  // writes not yet counted
    Clock::time_point wireAt_{};
    Clock::time_point movedAt_{};
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace kelvra::sim::detail
