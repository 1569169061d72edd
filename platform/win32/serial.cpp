// The serial layer on the Win32 comm API: exclusive CreateFile of the COM device, queue sizes,
// the DCB and COMMTIMEOUTS, writes bounded by the port's write limit, and reads that wait for
// the first byte of each step inside the driver (so they wake on data).
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/detail.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/win32/errors.h"

namespace kelvra::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pause between looks at the transmit queue while it drains before a write.
constexpr std::uint32_t kDrainPollMs = 1;

HANDLE handleOf(SerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

detail::PortEntry entryOf(SerialHandle handle) {
    auto entry = detail::lookupPort(handle);
    if (entry) return *entry;
    detail::PortEntry unknown;
    unknown.path = "handle " + std::to_string(handle);
    return unknown;
}

// Reads return at once with what the driver holds (the open's setting) ...
COMMTIMEOUTS immediateTimeouts(std::uint32_t writeLimitMs) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutConstant = writeLimitMs;
    return t;
}

// ... or wait up to stepMs for the first byte and return as soon as one is there (the
// documented MAXDWORD / MAXDWORD / constant form).
COMMTIMEOUTS wakingTimeouts(std::uint32_t writeLimitMs, std::uint32_t stepMs) {
    COMMTIMEOUTS t = immediateTimeouts(writeLimitMs);
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = stepMs;
    return t;
}

DWORD pendingOutput(HANDLE h) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(h, &errors, &stat)) return 0;
    return stat.cbOutQue;
}

// Waits until the driver's transmit queue is empty, running the message pump while it waits.
// A queue that does not shrink for `limit` is given up on; the write that follows is bounded
// by the same limit.
void drainTransmitQueue(HANDLE h, bool pump, milliseconds limit) {
    DWORD last = MAXDWORD;
    auto progressAt = Clock::now();
    for (;;) {
        if (pump) pumpMessages();
        const DWORD queued = pendingOutput(h);
        if (queued == 0) return;
        const auto now = Clock::now();
        if (queued != last) {
            last = queued;
            progressAt = now;
        } else if (now - progressAt >= limit) {
            return;
        }
        sleepMs(kDrainPollMs);
    }
}

// Parity codes 0..3 and stop-bit codes 0..2; other codes keep what the driver reported.
void applyFraming(DCB& dcb, const LineSettings& s) {
    dcb.BaudRate = s.baud;
    dcb.ByteSize = static_cast<BYTE>(s.byteSize);
    switch (s.parity) {
        case 0:
            dcb.Parity = NOPARITY;
            dcb.fParity = FALSE;
            break;
        case 1:
            dcb.Parity = ODDPARITY;
            dcb.fParity = TRUE;
            break;
        case 2:
            dcb.Parity = EVENPARITY;
            dcb.fParity = TRUE;
            break;
        case 3:
            dcb.Parity = MARKPARITY;
            dcb.fParity = TRUE;
            break;
        default:
            break;
    }
    switch (s.stopBits) {
        case 0:
            dcb.StopBits = ONESTOPBIT;
            break;
        case 1:
            dcb.StopBits = ONE5STOPBITS;
            break;
        case 2:
            dcb.StopBits = TWOSTOPBITS;
            break;
        default:
            break;
    }
}

}  // namespace

namespace detail {

// The short name for COM1..COM9, the device namespace above (COM10 has no short name).
std::string systemPortPath(int n) { return (n < 10 ? "COM" : "\\\\.\\COM") + std::to_string(n); }

// A virtual port is reached as COM n too: the harness that runs the virtual bus maps it.
std::string vbusSerialPath(const std::string&, int n) { return systemPortPath(n); }

}  // namespace detail

int serialOpen(int port, const LineSettings& settings, SerialHandle& out) {
    out = kInvalidHandle;
    const int n = port & 0xFFFF;
    const std::string path = serialDevicePath(port);
    if (path.empty()) {
        detail::setLastError("COM" + std::to_string(n) + " is not a port number (1 to 255)");
        return kSerialNoSuchPort;
    }
    if (settings.byteSize < 5 || settings.byteSize > 8) {
        detail::setLastError("line settings not supported on " + path + ": " +
                             std::to_string(settings.byteSize) + " data bits");
        return kSerialOpenFailed;
    }

    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        detail::setLastError(win32::describeError(err, "open", path));
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return kSerialBusy;
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? kSerialNoSuchPort
                                                                          : kSerialOpenFailed;
    }
    ::SetupComm(h, settings.rxQueue, settings.txQueue);
    ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        detail::setLastError(win32::describeError(err, "reading line settings", path));
        return kSerialOpenFailed;
    }
    applyFraming(dcb, settings);
    if (!::SetCommState(h, &dcb)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        detail::setLastError(win32::describeError(err, "writing line settings", path) + " (" +
                             std::to_string(settings.baud) + " Bd)");
        return kSerialOpenFailed;
    }
    COMMTIMEOUTS timeouts = immediateTimeouts(settings.writeLimitMs);
    ::SetCommTimeouts(h, &timeouts);

    const auto handle = reinterpret_cast<SerialHandle>(h);
    detail::registerPort(handle, {n, path, settings.writeLimitMs, detail::vbusDir()});
    out = handle;
    return kSerialOk;
}

void serialClose(SerialHandle handle) {
    if (handle == kInvalidHandle) return;
    const HANDLE h = handleOf(handle);
    // The last write may still sit in the driver's queue: let it go out (within the write
    // limit) before the purge drops what is left.
    drainTransmitQueue(h, false, milliseconds(entryOf(handle).writeLimitMs));
    detail::forgetPort(handle);
    ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    ::CloseHandle(h);
}

int serialPurge(SerialHandle handle, int which) {
    switch (which) {
        case 0:
            return ::PurgeComm(handleOf(handle), PURGE_TXABORT | PURGE_TXCLEAR) ? 1 : 0;
        case 1:
            return ::PurgeComm(handleOf(handle), PURGE_RXABORT | PURGE_RXCLEAR) ? 1 : 0;
        default:
            return which;
    }
}

int serialWrite(SerialHandle handle, const std::uint8_t* data, std::size_t count,
                bool pumpMessages) {
    const HANDLE h = handleOf(handle);
    const detail::PortEntry port = entryOf(handle);
    drainTransmitQueue(h, pumpMessages, milliseconds(port.writeLimitMs));
    if (count == 0) return 0;
    if (data == nullptr) return kSerialWriteFailed;
    DWORD written = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(count), &written, nullptr)) {
        detail::setLastError(win32::describeError(::GetLastError(), "write", port.path));
        return kSerialWriteFailed;
    }
    return static_cast<int>(written);
}

int serialRead(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
               std::uint32_t stepMs) {
    if (count == 0) return 0;
    if (buffer == nullptr || handle == kInvalidHandle) return kSerialReadFailed;
    const HANDLE h = handleOf(handle);
    const detail::PortEntry port = entryOf(handle);
    const bool pump = hasMessagePump();
    std::uint32_t step = stepMs == 0 ? 1 : stepMs;
    if (pump)
        step = std::min<std::uint32_t>(step, static_cast<std::uint32_t>(kPumpInterval.count()));
    const milliseconds limit(limitMs);

    COMMTIMEOUTS waking = wakingTimeouts(port.writeLimitMs, step);
    ::SetCommTimeouts(h, &waking);
    std::size_t got = 0;
    Clock::duration idle{};
    int result = 0;
    for (;;) {
        if (pump) pumpMessages();
        const auto before = Clock::now();
        DWORD n = 0;
        if (!::ReadFile(h, buffer + got, static_cast<DWORD>(count - got), &n, nullptr)) {
            detail::setLastError(win32::describeError(::GetLastError(), "read", port.path));
            result = got == 0 ? kSerialReadFailed : static_cast<int>(got);
            break;
        }
        if (n > 0) {
            got += n;
            if (got == count) {
                result = static_cast<int>(got);
                break;
            }
            continue;
        }
        // The driver returned before the step was over without data: sleep the rest so an
        // idle poll always counts as a whole step.
        const auto spent = Clock::now() - before;
        if (spent < milliseconds(step)) {
            sleepMs(static_cast<std::uint32_t>(
                std::chrono::duration_cast<milliseconds>(milliseconds(step) - spent).count()));
        }
        idle += Clock::now() - before;
        if (idle >= limit) {
            result = static_cast<int>(got);
            break;
        }
    }
    COMMTIMEOUTS immediate = immediateTimeouts(port.writeLimitMs);
    ::SetCommTimeouts(h, &immediate);
    return result;
}

}  // namespace kelvra::platform
