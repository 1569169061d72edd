// Serial line access, the same on every system (termios in posix/, the Win32 comm API in
// win32/). Ports are COM numbers; on Linux COMn is /dev/ttyUSB<n-1>, on Windows \\.\COMn, or
// $KELVRA_VBUS/COM<n>/tty when a virtual bus is set (any non-empty value; read on every call).
// Handles are the system's descriptors or handles; every call runs on the caller's thread and
// the layer keeps only a mutex-guarded table of the handles it gave out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/last_error.h"

namespace kelvra::platform {

using SerialHandle = std::intptr_t;
inline constexpr SerialHandle kInvalidHandle = -1;

// Result codes of the serial layer.
inline constexpr int kSerialOk = 0;
inline constexpr int kSerialOpenFailed = -4;  // there, but its settings cannot be read/written
inline constexpr int kSerialReadFailed = -5;  // the OS read failed (device gone)
inline constexpr int kSerialWriteFailed = -6;
inline constexpr int kSerialBusy = -7;        // held by another program
inline constexpr int kSerialNoSuchPort = -8;  // no device behind the COM number
inline constexpr int kSerialNoAccess = -9;    // this user may not open it (Linux permissions)

// Text of a serial-layer result code for messages a program shows ("unknown serial result" for
// a code the layer does not give).
const char* serialResultText(int result);

// Longest one write may take, the limit every library opens its ports with: the bootloader's
// frames and the link library's (a 1024-byte frame needs about 20 ms at 500000 Bd) take far less.
inline constexpr std::uint32_t kWriteLimitMs = 1000;

// Parity codes: 0 none, 1 odd, 2 even, 3 mark, other = keep. Stop bits: 0 one, 1 one and a half
// (two on Linux), 2 two, other = keep.
struct LineSettings {
    std::uint32_t baud = 9600;
    int parity = 0;
    int stopBits = 2;
    int byteSize = 8;
    std::uint32_t rxQueue = 1024;
    std::uint32_t txQueue = 1024;
    std::uint32_t writeLimitMs = kWriteLimitMs;
};

// Path of the device behind COM number `port` (low 16 bits); empty when port is 0.
std::string serialDevicePath(int port);

// Opens and configures COM `port` exclusively (Linux: flock + TIOCEXCL), raw mode, both queues
// purged. 0 and `out` set; kSerialBusy; kSerialNoSuchPort when no device answers to the number
// (not 1..255, no such node, a device that has gone); kSerialNoAccess when the system refuses
// this user the device (its permissions); kSerialOpenFailed for a port that is there
// but cannot be set up. `out` is kInvalidHandle on failure. Never blocks. rxQueue/txQueue size
// the driver's queues where the system has such a setting (Linux tty queues have a fixed size:
// there the layer keeps a receive queue of rxQueue bytes itself, see serialPause);
// a speed the system cannot set, or a byte size outside 5..8, is kSerialOpenFailed.
int serialOpen(int port, const LineSettings& settings, SerialHandle& out);

// Lets bytes still queued in the driver go out (at most the write limit while the queue makes
// no progress), discards pending data in both directions, clears the exclusive flag, unlocks
// and closes. Ignores kInvalidHandle.
void serialClose(SerialHandle handle);

// which 0: transmit side, 1: receive side. Returns non-zero when done, 0 on failure;
// any other `which` does nothing and is returned unchanged.
int serialPurge(SerialHandle handle, int which);

// Writes count bytes within the port's write limit. First waits for the driver's transmit queue
// to drain (given up when it makes no progress for the write limit); with pumpMessages the
// calling thread's message pump runs at least once and on every look at the queue. Returns the
// bytes written (fewer when the limit cut the write short), or -6 when the OS write fails (the
// device hung up, bad handle).
int serialWrite(SerialHandle handle, const std::uint8_t* data, std::size_t count,
                bool pumpMessages);

// Reads until count bytes are in, or until limitMs of polls (each at most stepMs) brought
// nothing; wakes on data. Returns the bytes received (0..count), or kSerialReadFailed when the
// OS read fails (device unplugged) and nothing else came.
// The idle time adds up over the whole call (a poll that brings data adds nothing), so bytes
// arriving within every step keep the read going past limitMs. stepMs 0 counts as 1; count 0
// returns 0 at once.
int serialRead(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
               std::uint32_t stepMs);

// A fixed pause of a caller between its request and the read of the answer, of exactly `ms` (the
// thread's message pump runs in it as in sleepMs). On Linux the layer meanwhile reads the lines
// the calling thread has open into their receive queues (of the rxQueue bytes asked for at open),
// which the next reads give first: a tty holds only 4,095 bytes, and a USB bridge whose host
// leaves it full loses what the logger streams on. Windows keeps its driver's queue: a sleep.
void serialPause(std::uint32_t ms);

// COM number the handle was opened for, or 0.
int serialPortOf(SerialHandle handle);

}  // namespace kelvra::platform
