// Raw-mode termios from the serial layer's framing codes, kept apart from the I/O so the mapping
// reads as one table.
#include "platform/posix/line_settings.h"

#include <array>
#include <utility>

namespace kelvra::platform::posix {
namespace {

constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

enum ParityCode { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3 };
enum StopCode { kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2 };

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

}  // namespace

std::optional<speed_t> termiosSpeed(std::uint32_t baud) {
    for (const auto& [rate, code] : kSpeeds) {
        if (rate == baud) return code;
    }
    return std::nullopt;
}

bool applyLineSettings(termios& t, const LineSettings& s) {
    const auto speed = termiosSpeed(s.baud);
    if (!speed) return false;
    tcflag_t size = 0;
    switch (s.byteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }

    const termios driver = t;
    cfmakeraw(&t);
    if (cfsetispeed(&t, *speed) != 0 || cfsetospeed(&t, *speed) != 0) return false;

    t.c_cflag = (t.c_cflag & ~CSIZE) | size | CLOCAL | CREAD;

    t.c_cflag &= ~kParityBits;
    switch (s.parity) {
        case kParityNone:
            t.c_iflag &= ~INPCK;
            break;
        case kParityOdd:
            t.c_cflag |= PARENB | PARODD;
            t.c_iflag |= INPCK;
            break;
        case kParityEven:
            t.c_cflag |= PARENB;
            t.c_iflag |= INPCK;
            break;
        // Mark parity is "stick" parity with the odd flag set.
        case kParityMark:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            t.c_iflag |= INPCK;
            break;
        default:  // cfmakeraw cleared PARENB: put back what the driver had
            t.c_cflag |= driver.c_cflag & kParityBits;
            t.c_iflag = (t.c_iflag & ~INPCK) | (driver.c_iflag & INPCK);
            break;
    }

    switch (s.stopBits) {
        case kStopOne:
            t.c_cflag &= ~CSTOPB;
            break;
        // termios has no one-and-a-half stop bits; two is the nearest that still frames 5-bit
        // bytes for a receiver expecting 1.5.
        case kStopOneAndHalf:
        case kStopTwo:
            t.c_cflag |= CSTOPB;
            break;
        default:
            t.c_cflag = (t.c_cflag & ~CSTOPB) | (driver.c_cflag & CSTOPB);
            break;
    }

    // Reads return at once with what is there; waits are done with poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return true;
}

}  // namespace kelvra::platform::posix
