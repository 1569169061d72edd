// The serial layer on the Win32 comm API: exclusive CreateFile of the COM device, queue sizes,
// the DCB and COMMTIMEOUTS, and the steps the portable read and write loops run on
// (serial_wait.h): reads that wait for the first byte of each step inside the driver (so they
// wake on data), writes the driver bounds by the port's write limit.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "common/ports.h"
#include "platform/detail.h"
#include "platform/serial.h"
#include "platform/serial_wait.h"
#include "platform/system.h"
#include "platform/win32/errors.h"

namespace kelvra::platform {
namespace {

using std::chrono::milliseconds;

HANDLE handleOf(SerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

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

// The read step each open port's timeouts are set for (absent: the open's immediate reads).
// Setting timeouts is a round trip to the driver (under Wine to its server, milliseconds on a
// busy machine), so the waking timeouts stay set from one read to the next: nothing but
// serialRead reads the port.
class ReadSteps {
public:
    std::uint32_t get(SerialHandle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = steps_.find(h);
        return it == steps_.end() ? 0 : it->second;
    }
    void set(SerialHandle h, std::uint32_t step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_[h] = step;
    }
    void forget(SerialHandle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.erase(h);
    }

private:
    std::mutex mutex_;
    std::map<SerialHandle, std::uint32_t> steps_;
};

ReadSteps& readSteps() {
    static ReadSteps steps;
    return steps;
}

// The steps of a comm device: a read that takes what the driver holds at once and otherwise
// waits inside the driver for the first byte, the transmit queue from ClearCommError, and a
// write the driver bounds by the write limit (the WriteTotalTimeoutConstant of the open).
class Win32Line final : public detail::LineSteps {
public:
    explicit Win32Line(SerialHandle handle)
        : handle_(handle), h_(handleOf(handle)), port_(detail::portEntryOf(handle)) {}

    long receive(std::uint8_t* into, std::size_t room, milliseconds wait) override {
        // Bytes already there are read as many as there are: the read then returns without
        // looking at its timeouts at all.
        DWORD errors = 0;
        COMSTAT stat{};
        if (::ClearCommError(h_, &errors, &stat) && stat.cbInQue > 0) {
            room = std::min<std::size_t>(room, stat.cbInQue);
        } else {
            const auto step = static_cast<std::uint32_t>(wait.count());
            if (readSteps().get(handle_) != step) {
                COMMTIMEOUTS waking = wakingTimeouts(port_.writeLimitMs, step);
                if (::SetCommTimeouts(h_, &waking)) readSteps().set(handle_, step);
            }
        }
        DWORD n = 0;
        if (!::ReadFile(h_, into, static_cast<DWORD>(room), &n, nullptr)) {
            detail::setLastError(win32::describeError(::GetLastError(), "read", port_.path));
            return -1;
        }
        return static_cast<long>(n);
    }

    std::size_t queuedOutput() override {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(h_, &errors, &stat)) return 0;
        return stat.cbOutQue;
    }

    long send(const std::uint8_t* data, std::size_t count,
              detail::SerialClock::time_point) override {
        DWORD written = 0;
        if (!::WriteFile(h_, data, static_cast<DWORD>(count), &written, nullptr)) {
            detail::setLastError(win32::describeError(::GetLastError(), "write", port_.path));
            return -1;
        }
        return static_cast<long>(written);
    }

private:
    SerialHandle handle_;
    HANDLE h_;
    detail::PortEntry port_;
};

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
    const int n = ComNumber(port);
    const std::string path = serialDevicePath(port);
    if (path.empty()) {
        detail::setLastError("COM" + std::to_string(n) + " is not a port number (1 to " +
                             std::to_string(kHighestCom) + ")");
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
    readSteps().forget(handle);
    out = handle;
    return kSerialOk;
}

void serialClose(SerialHandle handle) {
    if (handle == kInvalidHandle) return;
    const HANDLE h = handleOf(handle);
    // The last write may still sit in the driver's queue: let it go out (within the write
    // limit) before the purge drops what is left.
    Win32Line line(handle);
    detail::drainTransmitQueue(line, false, milliseconds(detail::portEntryOf(handle).writeLimitMs));
    detail::forgetPort(handle);
    readSteps().forget(handle);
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
    Win32Line line(handle);
    return detail::writeWithinLimit(line, data, count, pumpMessages,
                                    milliseconds(detail::portEntryOf(handle).writeLimitMs));
}

int serialRead(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
               std::uint32_t stepMs) {
    if (count == 0) return 0;
    if (buffer == nullptr || handle == kInvalidHandle) return kSerialReadFailed;
    Win32Line line(handle);
    return detail::readUntilIdle(line, limitMs, buffer, count, stepMs);
}

// The driver's receive queue holds what comes meanwhile: the size the link library asks for.
void serialPause(std::uint32_t ms) { sleepMs(ms); }

}  // namespace kelvra::platform
