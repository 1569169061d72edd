// The simulated serial line under a logger: a pseudo-terminal pair, the client's line settings as
// the device would see them, the corruption of bytes sent at a speed the other side does not
// listen at, and the wire time of bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

}  // namespace kelvra::sim::detail
