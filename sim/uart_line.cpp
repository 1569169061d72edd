// Line settings on the logger's pseudo-terminal through the kernel's termios2 interface, so that
// the chip's exact rate (115384 Bd for a requested 115200) can be set; <asm/termbits.h> cannot
// share a file with <termios.h>.
#include "sim/uart_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

// Declared by hand because the kernel headers above supply the request numbers but not the
// function; it has to agree with the C library's own ioctl.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace kelvra::sim::detail {

namespace {

// The rates lie far enough apart that their 2 % windows do not overlap, so the order does not
// matter. A rate added close to another would make the first match win.
constexpr std::array<std::uint32_t, 27> kStandardRates{
    300,     600,     1200,    1800,    2400,   4800,   9600,   19200,   38400,
    57600,   115200,  230400,  460800,  500000, 576000, 921600, 1000000, 1152000,
    1500000, 2000000, 2500000, 3000000, 14400,  28800,  76800,  128000,  250000};
constexpr std::uint32_t kTolerancePercent = 2;

}  // namespace

int openLineClient(const std::string& slavePath) {
    const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + slavePath);
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) == 0) {
        // Stops the terminal from translating line ends, echoing, buffering by line or acting on
        // control characters, any of which would alter binary traffic.
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ioctl(fd, TCSETS2, &t);
    }
    return fd;
}

bool setLineFraming(int fd, const LineFraming& framing) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // The old speed, size, parity and stop bits must go first, as OR-ing new ones in would mix
    // both. BOTHER makes the kernel take the rate from the speed fields set below.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CSIZE | PARENB | CSTOPB);
    t.c_cflag |= BOTHER | CREAD | CLOCAL;
    switch (framing.dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        // Any size other than 5, 6 or 7 is set as 8 bits.
        default:
            t.c_cflag |= CS8;
            break;
    }
    if (framing.parity) t.c_cflag |= PARENB;
    if (framing.stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_ispeed = t.c_ospeed = framing.baud;
    return ioctl(fd, TCSETS2, &t) == 0;
}

std::uint32_t receivedBaud(std::uint32_t actual) {
    for (const std::uint32_t rate : kStandardRates) {
        // Subtracts the smaller from the larger, since an unsigned difference would wrap. For
        // 115384 the distance to 115200 is 184, and 18400 is within 230400, so 115200 is returned;
        // 120000 fits no rate and comes back unchanged.
        const std::uint64_t off = actual > rate ? actual - rate : rate - actual;
        if (off * 100 <= std::uint64_t{rate} * kTolerancePercent) return rate;
    }
    return actual;
}

}  // namespace kelvra::sim::detail
