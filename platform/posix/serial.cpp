// The serial layer on termios: exclusive open and raw configuration, and the steps the portable
// read and write loops run on (serial_wait.h): poll for readiness, then a non-blocking transfer.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/ports.h"
#include "platform/detail.h"
#include "platform/posix/line_settings.h"
#include "platform/posix/receive_queues.h"
#include "platform/recorder.h"
#include "platform/serial.h"
#include "platform/serial_wait.h"
#include "platform/system.h"

namespace kelvra::platform {
namespace {

using std::chrono::milliseconds;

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

int pollFor(int fd, short events, milliseconds wait, short& revents) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    revents = p.revents;
    return r;
}

// The steps of a termios line: poll for readiness, then a non-blocking read or write.
class PosixLine final : public detail::LineSteps {
public:
    explicit PosixLine(SerialHandle handle) : handle_(handle), fd_(fdOf(handle)) {}

    // What the receive queue holds comes first and at once; then the tty's bytes.
    long receive(std::uint8_t* into, std::size_t room, milliseconds wait) override {
        const long queued = detail::receiveQueues().take(fd_, into, room);
        if (queued > 0) return queued;
        if (queued < 0) return failed("read", std::strerror(errno));
        short revents = 0;
        const int r = pollFor(fd_, POLLIN, wait, revents);
        if (r < 0) return errno == EINTR ? 0 : failed("read", std::strerror(errno));
        if (r == 0) return 0;
        const long n = detail::receiveQueues().take(fd_, into, room);
        if (n > 0) return n;
        if (n < 0) return failed("read", std::strerror(errno));
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) return failed("read", "the device hung up");
        return 0;
    }

    std::size_t queuedOutput() override {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
        return static_cast<std::size_t>(queued);
    }

    long send(const std::uint8_t* data, std::size_t count,
              detail::SerialClock::time_point deadline) override {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t w = ::write(fd_, data + done, count - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            const int err = w < 0 ? errno : EAGAIN;
            if (err == EINTR) continue;
            if (err != EAGAIN) return failedErrno(err);
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - detail::SerialClock::now());
            if (left.count() <= 0) break;
            short revents = 0;
            const int r = pollFor(fd_, POLLOUT, left, revents);
            if (r < 0 && errno != EINTR) return failedErrno(errno);
            if (r > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) && !(revents & POLLOUT)) {
                return failed("write", "the device hung up");
            }
        }
        return static_cast<long>(done);
    }

private:
    long failed(const char* what, const std::string& why) const {
        detail::setLastError(std::string(what) + " on " + detail::portEntryOf(handle_).path + ": " +
                             why);
        return -1;
    }
    long failedErrno(int err) const {
        detail::setLastError(describeErrno(err, "write", detail::portEntryOf(handle_).path));
        return -1;
    }

    SerialHandle handle_;
    int fd_;
};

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

namespace {

int openLine(int port, const LineSettings& settings, SerialHandle& out) {
    out = kInvalidHandle;
    const int n = ComNumber(port);
    const std::string path = serialDevicePath(port);
    if (path.empty()) {
        detail::setLastError("COM" + std::to_string(n) + " is not a port number (1 to " +
                             std::to_string(kHighestCom) + ")");
        return kSerialNoSuchPort;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        detail::setLastError(describeErrno(err, "open", path));
        if (err == EBUSY) return kSerialBusy;
        if (err == EACCES || err == EPERM) return kSerialNoAccess;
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

    detail::receiveQueues().open(fd, settings.rxQueue);
    detail::registerPort(fd, {n, path, settings.writeLimitMs, detail::vbusDir()});
    out = fd;
    return kSerialOk;
}

}  // namespace

// Each step below is also one line of the session recording while one runs (recorder.h).
int serialOpen(int port, const LineSettings& settings, SerialHandle& out) {
    const std::int64_t start = detail::recordStart();
    const int result = openLine(port, settings, out);
    detail::recordOpen(port, settings, result, start);
    return result;
}

void serialClose(SerialHandle handle) {
    if (handle == kInvalidHandle) return;
    const std::int64_t start = detail::recordStart();
    if (detail::recording()) detail::recordClose(serialPortOf(handle), start);
    const int fd = fdOf(handle);
    // Linux write() returns once the bytes are queued in the driver, not when they are on the
    // wire, so let the last write go out (within the write limit) before the purge drops it.
    PosixLine line(handle);
    detail::drainTransmitQueue(line, false, milliseconds(detail::portEntryOf(handle).writeLimitMs));
    detail::forgetPort(handle);
    detail::receiveQueues().close(fd);
    ::tcflush(fd, TCIOFLUSH);
    // The exclusive flag outlives this descriptor while anyone else (the simulator) keeps the
    // line open; clear it so the next open is not refused.
    abandon(fd);
}

int serialPurge(SerialHandle handle, int which) {
    const std::int64_t start = detail::recordStart();
    int result = which;
    switch (which) {
        case 0:
            result = ::tcflush(fdOf(handle), TCOFLUSH) == 0 ? 1 : 0;
            break;
        case 1:
            result = detail::receiveQueues().purgeInput(fdOf(handle)) == 0 ? 1 : 0;
            break;
        default:
            break;
    }
    detail::recordPurge(handle, which, result, start);
    return result;
}

int serialWrite(SerialHandle handle, const std::uint8_t* data, std::size_t count,
                bool pumpMessages) {
    const std::int64_t start = detail::recordStart();
    PosixLine line(handle);
    const int result = detail::writeWithinLimit(
        line, data, count, pumpMessages, milliseconds(detail::portEntryOf(handle).writeLimitMs));
    detail::recordWrite(handle, data, result, start);
    return result;
}

int serialRead(SerialHandle handle, std::uint32_t limitMs, std::uint8_t* buffer, std::size_t count,
               std::uint32_t stepMs) {
    if (count == 0) return 0;
    if (buffer == nullptr || handle < 0) return kSerialReadFailed;
    PosixLine line(handle);
    if (!detail::recording()) return detail::readUntilIdle(line, limitMs, buffer, count, stepMs);
    const std::int64_t start = detail::recordStart();
    const auto began = detail::SerialClock::now();
    detail::SerialClock::time_point first{};
    const int result = detail::readUntilIdle(line, limitMs, buffer, count, stepMs, &first);
    const std::int64_t firstUs =
        first == detail::SerialClock::time_point{}
            ? -1
            : start + std::chrono::duration_cast<std::chrono::microseconds>(first - began).count();
    detail::recordRead(handle, limitMs, count, buffer, result, start, firstUs);
    return result;
}

void serialPause(std::uint32_t ms) {
    const auto deadline = detail::SerialClock::now() + milliseconds(ms);
    const bool pump = hasMessagePump();
    for (;;) {
        if (pump) pumpMessages();
        const auto left = deadline - detail::SerialClock::now();
        if (left <= detail::SerialClock::duration::zero()) return;
        const auto step = pump ? std::min<detail::SerialClock::duration>(left, kPumpSlice) : left;
        const auto waitMs = std::chrono::duration_cast<milliseconds>(step).count();
        // The last part of a millisecond, and a thread without a line to read, only sleep.
        if (waitMs == 0 || !detail::receiveQueues().fill(static_cast<int>(waitMs))) {
            std::this_thread::sleep_for(step);
        }
    }
}

}  // namespace kelvra::platform
