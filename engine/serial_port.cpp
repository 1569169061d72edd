// The engine's serial operations over the platform layer, with the bootloader's fixed framing.
#include "engine/serial_port.h"

namespace kelvra::engine {

int OpenSerialPort(int port, std::uint32_t rxQueue, std::uint32_t txQueue, std::uint32_t baud,
                   SerialHandle& handle) {
    platform::LineSettings settings;
    settings.baud = baud;
    settings.parity = 0;
    settings.stopBits = 2;
    settings.byteSize = 8;
    settings.rxQueue = rxQueue;
    settings.txQueue = txQueue;
    settings.writeLimitMs = platform::kWriteLimitMs;
    SerialHandle opened = kInvalidHandle;
    const int r = platform::serialOpen(port, settings, opened);
    if (r != platform::kSerialOk) {
        handle = kInvalidHandle;
        return r == platform::kSerialBusy ? kOpenBusy : kOpenFailed;
    }
    handle = opened;
    return kOpenOk;
}

void CloseSerialPort(SerialHandle handle) { platform::serialClose(handle); }

int PurgeSerialPort(SerialHandle handle, int which) { return platform::serialPurge(handle, which); }

int WriteSerialPort(SerialHandle handle, const std::uint8_t* data, std::size_t count) {
    const int r = platform::serialWrite(handle, data, count, true);
    // A count below the requested one is passed on as it is, so the caller has to compare it with
    // count.
    return r < 0 ? kWriteFailed : r;
}

int ReadSerialPort(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer,
                   std::size_t count, std::uint32_t stepMs) {
    const int r = platform::serialRead(handle, limitMs, buffer, count, stepMs);
    // 0 is not a failure: nothing arrived within the limit.
    return r < 0 ? kReadFailed : r;
}

}  // namespace kelvra::engine
