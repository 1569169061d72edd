// Serial line access: the one place that knows termios. Ports are COM numbers; on Linux COMn is
// /dev/ttyUSB<n-1>, or $KELVRA_VBUS/COM<n>/tty when a virtual bus is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra::platform {

using SerialHandle = std::intptr_t;
inline constexpr SerialHandle kInvalidHandle = -1;

// Result codes of the serial layer.
inline constexpr int kSerialOk = 0;
inline constexpr int kSerialOpenFailed = -4;   // absent, or settings cannot be read/written
inline constexpr int kSerialReadFailed = -5;   // the OS read failed (device gone)
inline constexpr int kSerialWriteFailed = -6;
inline constexpr int kSerialBusy = -7;         // held by another program

// Text of a serial-layer result code for messages a program shows ("unknown serial result" for
// a code the layer does not give).
const char* serialResultText(int result);

// Parity codes: 0 none, 1 odd, 2 even, 3 mark, other = keep. Stop bits: 0 one, 1 one and a half
// (two on Linux), 2 two, other = keep.
struct LineSettings {
    std::uint32_t baud = 9600;
    int parity = 0;
    int stopBits = 2;
    int byteSize = 8;
    std::uint32_t rxQueue = 1024;
    std::uint32_t txQueue = 1024;
    std::uint32_t writeLimitMs = 1000;
};

// Path of the device behind COM number `port` (low 16 bits); empty when port is 0.
std::string serialDevicePath(int port);

// Opens and configures COM `port` exclusively (flock + TIOCEXCL), raw mode, both queues purged.
// 0 and `out` set; kSerialBusy; kSerialOpenFailed. `out` is kInvalidHandle on failure.
int serialOpen(int port, const LineSettings& settings, SerialHandle& out);

// Discards pending data in both directions, then closes. Ignores kInvalidHandle.
void serialClose(SerialHandle handle);

// which 0: transmit side, 1: receive side. Returns non-zero when done, 0 on failure;
// any other `which` does nothing and is returned unchanged.
int serialPurge(SerialHandle handle, int which);

// Writes count bytes within the port's write limit. With pumpMessages, the calling thread's
// message pump runs while the transmit queue drains before the write. Bytes written, or -6.
int serialWrite(SerialHandle handle, const std::uint8_t* data, std::size_t count,
                bool pumpMessages);

// Reads until count bytes are in, or until limitMs of polls (each at most stepMs) brought
// nothing; wakes on data. Returns the bytes received (0..count), or kSerialReadFailed when the
// OS read fails (device unplugged) and nothing else came.
int serialRead(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer,
               std::size_t count, std::uint32_t stepMs);

// COM number the handle was opened for, or 0.
int serialPortOf(SerialHandle handle);

// Text of the calling thread's last operating-system error in this layer (for messages that a
// program shows, e.g. "permission denied: /dev/ttyUSB0").
std::string lastErrorText();

}  // namespace kelvra::platform
