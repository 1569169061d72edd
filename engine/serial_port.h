// The engine's serial layer: the operations the bootloader steps and the driver use, as thin
// wrappers over the platform's serial port. The line is always 8 data bits, no parity, two stop
// bits, with the serial layer's write limit (platform::kWriteLimitMs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

namespace kelvra::engine {

using platform::kInvalidHandle;
using platform::SerialHandle;

inline constexpr int kOpenOk = platform::kSerialOk;
inline constexpr int kOpenFailed = platform::kSerialOpenFailed;    // -4
inline constexpr int kOpenBusy = platform::kSerialBusy;            // -7
inline constexpr int kWriteFailed = platform::kSerialWriteFailed;  // -6
inline constexpr int kReadFailed = platform::kSerialReadFailed;    // -5: OS read failed

inline constexpr std::uint32_t kQueueSize = 1024;

// 0 and handle set; -7 busy; -4 other failure. handle is kInvalidHandle on failure.
int OpenSerialPort(int port, std::uint32_t rxQueue, std::uint32_t txQueue, std::uint32_t baud,
                   SerialHandle& handle);
void CloseSerialPort(SerialHandle handle);
// which 0: transmit side, 1: receive side; non-zero when done. Other values returned unchanged.
int PurgeSerialPort(SerialHandle handle, int which);
// Runs the thread's message pump, then writes. Bytes written, or -6.
int WriteSerialPort(SerialHandle handle, const std::uint8_t* data, std::size_t count);
// Bytes received (0..count) within limitMs of polls that brought nothing; -5 when the OS read
// failed and nothing came (the device is gone).
int ReadSerialPort(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer,
                   std::size_t count, std::uint32_t stepMs);

}  // namespace kelvra::engine
