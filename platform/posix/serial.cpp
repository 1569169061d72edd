// The serial layer on termios: exclusive open and raw configuration, writes bounded by the
// port's write limit, and reads that poll for data in steps and end after an idle limit.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/detail.h"
#include "platform/posix/line_settings.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace kelvra::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pause between looks at the transmit queue while it drains before a write.
constexpr milliseconds kDrainPoll{1};

// "<what> on <path>: <strerror(err)>", with the fix for the usual permission problem.
std::string describeErrno(int err, const std::string& what, const std::string& path) {
    if (err == EACCES || err == EPERM) {
        return "permission denied on " + path + ": add your user to the dialout group";
    }
    if (err == ENOENT || err == ENODEV || err == ENXIO) {
        return what + " on " + path + ": no such device (not attached?)";
    }
    return what + " on " + path + ": " + std::strerror(err);
}

int fdOf(SerialHandle handle) { return static_cast<int>(handle); }

// What a handle was opened as; a handle the layer did not give out gets the defaults.
detail::PortEntry entryOf(SerialHandle handle) {
    auto entry = detail::lookupPort(handle);
    if (entry) return *entry;
    detail::PortEntry unknown;
    unknown.path = "handle " + std::to_string(handle);
    return unknown;
}

int pendingOutput(int fd) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

int pollFor(int fd, short events, milliseconds wait, short& revents) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    revents = p.revents;
    return r;
}

// Waits until the driver's transmit queue is empty, running the message pump while it waits.
// A queue that does not shrink for `limit` is given up on (a wedged device must not hang the
// caller); the write that follows is then bounded by the same limit.
void drainTransmitQueue(int fd, bool pump, milliseconds limit) {
    int last = -1;
    auto progressAt = Clock::now();
    for (;;) {
        if (pump) pumpMessages();
        const int queued = pendingOutput(fd);
        if (queued <= 0) return;
        const auto now = Clock::now();
        if (queued != last) {
            last = queued;
            progressAt = now;
        } else if (now - progressAt >= limit) {
            return;
        }
        sleepMs(static_cast<std::uint32_t>(kDrainPoll.count()));
    }
}

// Undoes a partly done open.
void abandon(int fd) {
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

}  // namespace

namespace detail {

// COM n is the CP210x driver's ttyUSB<n-1>.
std::string systemPortPath(int n) { return "/dev/ttyUSB" + std::to_string(n - 1); }

// A virtual port's line is the pty its `tty` link names.
std::string vbusSerialPath(const std::string& vbus, int n) { return vbusPortDir(vbus, n) + "/tty"; }

}  // namespace detail

int serialOpen(int port, const LineSettings& settings, SerialHandle& out) {
    out = kInvalidHandle;
    const int n = port & 0xFFFF;
    const std::string path = serialDevicePath(port);
    if (path.empty()) {
        detail::setLastError("COM" + std::to_string(n) + " is not a port number (1 to 255)");
        return kSerialNoSuchPort;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        detail::setLastError(describeErrno(err, "open", path));
        if (err == EBUSY) return kSerialBusy;
        // No node, or a node whose device has gone (unplugged while the node lingers).
        return err == ENOENT || err == ENODEV || err == ENXIO ? kSerialNoSuchPort
                                                              : kSerialOpenFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            detail::setLastError(path + " is held by another program");
            return kSerialBusy;
        }
        detail::setLastError(describeErrno(err, "lock", path));
        return kSerialOpenFailed;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        abandon(fd);
        detail::setLastError(describeErrno(err, "exclusive mode", path));
        return err == EBUSY ? kSerialBusy : kSerialOpenFailed;
    }

    // Linux tty queues have a fixed size: rxQueue and txQueue are accepted and ignored.
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        const int err = errno;
        abandon(fd);
        detail::setLastError(describeErrno(err, "reading line settings", path));
        return kSerialOpenFailed;
    }
    if (!posix::applyLineSettings(t, settings)) {
        abandon(fd);
        detail::setLastError("line settings not supported on " + path + ": " +
                             std::to_string(settings.baud) + " Bd, " +
                             std::to_string(settings.byteSize) + " data bits");
        return kSerialOpenFailed;
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        const int err = errno;
        abandon(fd);
        detail::setLastError(describeErrno(err, "writing line settings", path));
        return kSerialOpenFailed;
    }
    ::tcflush(fd, TCIOFLUSH);

    detail::registerPort(fd, {n, path, settings.writeLimitMs, detail::vbusDir()});
    out = fd;
    return kSerialOk;
}

void serialClose(SerialHandle handle) {
    if (handle == kInvalidHandle) return;
    const int fd = fdOf(handle);
    // Linux write() returns once the bytes are queued in the driver, not when they are on the
    // wire, so let the last write go out (within the write limit) before the purge drops it.
    drainTransmitQueue(fd, false, milliseconds(entryOf(handle).writeLimitMs));
    detail::forgetPort(handle);
    ::tcflush(fd, TCIOFLUSH);
    // The exclusive flag outlives this descriptor while anyone else (the simulator) keeps the
    // line open; clear it so the next open is not refused.
    abandon(fd);
}

int serialPurge(SerialHandle handle, int which) {
    switch (which) {
        case 0:
            return ::tcflush(fdOf(handle), TCOFLUSH) == 0 ? 1 : 0;
        case 1:
            return ::tcflush(fdOf(handle), TCIFLUSH) == 0 ? 1 : 0;
        default:
            return which;
    }
}

int serialWrite(SerialHandle handle, const std::uint8_t* data, std::size_t count,
                bool pumpMessages) {
    const int fd = fdOf(handle);
    const detail::PortEntry port = entryOf(handle);
    const milliseconds limit(port.writeLimitMs);
    drainTransmitQueue(fd, pumpMessages, limit);
    if (count == 0) return 0;
    if (data == nullptr) return kSerialWriteFailed;

    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t w = ::write(fd, data + done, count - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        const int err = w < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN) {
            detail::setLastError(describeErrno(err, "write", port.path));
            return kSerialWriteFailed;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        short revents = 0;
        const int r = pollFor(fd, POLLOUT, left, revents);
        if (r < 0 && errno != EINTR) {
            const int pollErr = errno;
            detail::setLastError(describeErrno(pollErr, "write", port.path));
            return kSerialWriteFailed;
        }
        if (r > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) && !(revents & POLLOUT)) {
            detail::setLastError("write on " + port.path + ": the device hung up");
            return kSerialWriteFailed;
        }
    }
    return static_cast<int>(done);
}

int serialRead(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
               std::uint32_t stepMs) {
    if (count == 0) return 0;
    if (buffer == nullptr || handle < 0) return kSerialReadFailed;
    const int fd = fdOf(handle);
    const bool pump = hasMessagePump();
    milliseconds step(stepMs == 0 ? 1 : stepMs);
    if (pump) step = std::min(step, kPumpInterval);
    const milliseconds limit(limitMs);

    auto failed = [&](std::size_t got, const std::string& why) {
        detail::setLastError("read on " + entryOf(handle).path + ": " + why);
        return got == 0 ? kSerialReadFailed : static_cast<int>(got);
    };

    std::size_t got = 0;
    Clock::duration idle{};
    for (;;) {
        if (pump) pumpMessages();
        const auto before = Clock::now();
        short revents = 0;
        const int r = pollFor(fd, POLLIN, step, revents);
        if (r < 0 && errno != EINTR) return failed(got, std::strerror(errno));

        bool brought = false;
        if (r > 0) {
            const ssize_t n = ::read(fd, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                if (got == count) return static_cast<int>(got);
                brought = true;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return failed(got, std::strerror(errno));
            } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return failed(got, "the device hung up");
            }
        }
        if (!brought) {
            idle += Clock::now() - before;
            if (idle >= limit) return static_cast<int>(got);
        }
    }
}

}  // namespace kelvra::platform
