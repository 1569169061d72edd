// Pseudo-terminal side of the simulated line. The kernel's termios2 interface is used directly
// so that any speed the client sets (also non-standard ones through BOTHER) reads back exactly;
// <asm/termbits.h> cannot share a file with <termios.h>, so the slave is put in raw mode by hand.
#include "sim/line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sim/sim.h"

// Builds the pseudo-terminal pair that stands in for a serial line and works out what a real wire
// would do to bytes crossing it. Opening a new master and adopting an existing one end in the same
// setup step, and closePty releases the result. Client settings are read back through the master
// and feed the garbling test and the byte times. BridgeFifo adds a bounded buffer in front of the
// tty: deliver() and service() both drain it through moveToTty() and share its queues without a
// lock, so one thread has to make both calls.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace kelvra::sim::detail {

namespace {

// Reads errno at the moment of the call, so cleanup that runs first has to save and restore it, as
// the callers below do around close.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

constexpr std::array<std::pair<unsigned, std::uint32_t>, 31> kSpeeds{{
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
}};

// What cfmakeraw does, on the kernel's structure.
void makeRaw(struct termios2& t) {
    // With these left on, the line discipline would alter binary data: ICRNL turns 0x0D into 0x0A,
    // and IXON swallows 0x11 and 0x13 as flow control.
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ECHO would send the device's bytes back to the master as if the client had written them;
    // ICANON would hold input until a line ends.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

namespace {

// The simulator's side of a master it holds: its own slave descriptor in raw mode (so the line
// survives while no client has it open) and packet mode on the master.
PtyPair finishPty(int master) {
    // Owns `master` from here on: each failure path closes it before throwing.
    PtyPair pty;
    pty.master = master;
    char name[128];
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
        ptsname_r(pty.master, name, sizeof name) != 0) {
        const int saved = errno;
        ::close(pty.master);
        errno = saved;
        fail("pseudo-terminal setup");
    }
    pty.slavePath = name;
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) {
        const int saved = errno;
        ::close(pty.master);
        errno = saved;
        fail("open pseudo-terminal slave");
    }
    // The settings belong to the terminal, not to this descriptor, so a client opening the slave
    // path finds it raw until it sets its own.
    struct termios2 t {};
    if (ioctl(pty.slave, TCGETS2, &t) == 0) {
        makeRaw(t);
        ioctl(pty.slave, TCSETS2, &t);
    }
    int on = 1;
    if (ioctl(pty.master, TIOCPKT, &on) != 0) {
        const int saved = errno;
        // Both descriptors are open by now, so the pair is closed as a whole.
        closePty(pty);
        errno = saved;
        fail("pseudo-terminal packet mode");
    }
    return pty;
}

}  // namespace

PtyPair openPty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) fail("posix_openpt");
    return finishPty(master);
}

PtyPair adoptPty(int master) {
    const int own = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
    if (own < 0) fail("duplicate pseudo-terminal master");
    // Status flags belong to the open file description, which a duplicate shares: O_NONBLOCK set
    // here holds for the caller's descriptor too.
    const int flags = ::fcntl(own, F_GETFL);
    if (flags < 0 || ::fcntl(own, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(own);
        errno = saved;
        fail("non-blocking pseudo-terminal master");
    }
    return finishPty(own);
}

// A status byte leads each packet-mode read. Five bytes starting with TIOCPKT_DATA give offset 1
// and length 4; any other status carries no client bytes, and one without a flush bit leaves the
// result at its defaults.
HostRead takeHostRead(const std::uint8_t* buffer, std::size_t length) {
    HostRead read;
    if (length == 0) return read;
    if (buffer[0] == TIOCPKT_DATA) {
        read.dataOffset = 1;
        read.dataLength = length - 1;
    } else {
        read.flushed = (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0;
        read.flushedInput = (buffer[0] & TIOCPKT_FLUSHREAD) != 0;
    }
    return read;
}

void closePty(PtyPair& pty) {
    if (pty.master >= 0) ::close(pty.master);
    if (pty.slave >= 0) ::close(pty.slave);
    // Resetting to -1 makes a second call on the same pair do nothing.
    pty.master = pty.slave = -1;
}

LineFraming readClientFraming(int master) {
    LineFraming framing;
    struct termios2 t {};
    // If the settings can't be read, the defaults stand: 9600 baud, 8 data bits, no parity, 1 stop
    // bit.
    if (ioctl(master, TCGETS2, &t) != 0) return framing;
    const unsigned code = t.c_cflag & CBAUD;
    // BOTHER means the speed is a plain number in c_ospeed; the other codes are bit patterns that
    // need the table. A code missing there leaves 9600.
    if (code == BOTHER) {
        framing.baud = t.c_ospeed;
    } else {
        for (const auto& [c, baud] : kSpeeds) {
            if (c == code) framing.baud = baud;
        }
    }
    switch (t.c_cflag & CSIZE) {
        case CS5:
            framing.dataBits = 5;
            break;
        case CS6:
            framing.dataBits = 6;
            break;
        case CS7:
            framing.dataBits = 7;
            break;
        default:
            framing.dataBits = 8;
            break;
    }
    framing.parity = (t.c_cflag & PARENB) != 0;
    framing.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return framing;
}

// Speeds must match exactly; there is no tolerance for nearly equal ones.
bool garbledBetween(const LineFraming& sender, std::uint32_t receiverBaud) {
    return sender.baud != receiverBaud || sender.dataBits != 8 || sender.parity;
}

int bitsPerByte(const LineFraming& framing) {
    return 1 + framing.dataBits + (framing.parity ? 1 : 0) + framing.stopBits;
}

// At 9600 baud with 8 data bits, no parity and 1 stop bit: 10 * 1'000'000'000 / 9600 = 1'041'666
// ns. The product exceeds 32 bits, hence the int64_t. Speed 0 gives 0 instead of a division by
// zero.
std::chrono::nanoseconds byteTime(const LineFraming& framing) {
    if (framing.baud == 0) return std::chrono::nanoseconds{0};
    return std::chrono::nanoseconds{std::int64_t{bitsPerByte(framing)} * 1'000'000'000 /
                                    framing.baud};
}

namespace {

// The bytes the UART brings between two looks at the tty: small against the FIFO.
constexpr std::size_t kUartStep = 16;
constexpr std::chrono::milliseconds kTtySettle{2};

std::size_t unreadOf(int slave) {
    int unread = 0;
    if (ioctl(slave, FIONREAD, &unread) != 0 || unread < 0) return 0;
    return static_cast<std::size_t>(unread);
}

}  // namespace

bool BridgeFifo::moveToTty(int master, int slave) {
    if (fifo_.empty()) return false;
    // Bytes written into the master reach the slave's count a moment later (the tty's buffer
    // work): those of the last moment count as unread still.
    const auto now = Clock::now();
    while (!recent_.empty() && now - recent_.front().first > kTtySettle) recent_.pop_front();
    std::size_t unread = unreadOf(slave);
    // A recent write that has already reached the slave's count is added twice, which errs towards
    // less room. With 4000 unread and 50 recent, 45 bytes may still go in.
    for (const auto& [at, n] : recent_) unread += n;
    // Must come before the subtraction below, which is unsigned and would wrap.
    if (unread >= kTtyHolds) return false;
    const std::size_t n = std::min(fifo_.size(), kTtyHolds - unread);
    const std::vector<std::uint8_t> piece(fifo_.begin(), fifo_.begin() + static_cast<long>(n));
    const ssize_t written = ::write(master, piece.data(), piece.size());
    if (written <= 0) return false;
    // Only what the master accepted leaves the FIFO, so a partial write keeps the rest in order.
    fifo_.erase(fifo_.begin(), fifo_.begin() + written);
    recent_.emplace_back(now, static_cast<std::size_t>(written));
    return true;
}

void BridgeFifo::deliver(int master, int slave, std::span<const std::uint8_t> bytes,
                         std::chrono::nanoseconds perByte, const std::atomic<bool>& stopping) {
    // An idle line earns no credit: the schedule starts now at the earliest. Sleeping to absolute
    // times keeps late wake-ups from adding up.
    wireAt_ = std::max(wireAt_, Clock::now());
    // The stuck limit counts from when the FIFO starts to fill, not from the last move before an
    // idle spell.
    if (fifo_.empty()) movedAt_ = Clock::now();
    for (std::size_t at = 0; at < bytes.size() && !stopping; at += kUartStep) {
        const std::size_t n = std::min(kUartStep, bytes.size() - at);
        wireAt_ += perByte * static_cast<long>(n);
        std::this_thread::sleep_until(wireAt_);
        // Draining before the new bytes go in frees the room the host made during the sleep;
        // otherwise they could be dropped needlessly.
        if (moveToTty(master, slave)) movedAt_ = Clock::now();
        for (std::size_t i = at; i < at + n; ++i) {
            if (fifo_.size() < kFifoBytes) {
                fifo_.push_back(bytes[i]);
            } else {
                // The arriving byte is lost; those already waiting stay.
                ++dropped_;
            }
        }
        if (moveToTty(master, slave)) movedAt_ = Clock::now();
    }
}

bool BridgeFifo::holding() const { return !fifo_.empty(); }

void BridgeFifo::service(int master, int slave, std::chrono::milliseconds stuckLimit) {
    if (fifo_.empty()) return;
    if (moveToTty(master, slave)) {
        movedAt_ = Clock::now();
    } else if (Clock::now() - movedAt_ > stuckLimit) {
        // The chip keeps what it holds until the host reads; a line nobody reads loses it.
        dropped_ += fifo_.size();
        fifo_.clear();
    }
}

}  // namespace kelvra::sim::detail

namespace kelvra::sim {

// 100 bytes at 9600 baud with 10 bits each: 1000 * 1'000'000 / 9600 = 104'166 us, rounded down.
// Multiplying first keeps the fraction of a bit time.
std::chrono::microseconds wireTime(std::size_t bytes, std::uint32_t baud, int dataBits, bool parity,
                                   int stopBits) {
    if (baud == 0) return std::chrono::microseconds{0};
    const std::uint64_t bits =
        std::uint64_t{bytes} *
        static_cast<std::uint64_t>(1 + dataBits + (parity ? 1 : 0) + stopBits);
    return std::chrono::microseconds{static_cast<std::int64_t>(bits * 1'000'000 / baud)};
}

}  // namespace kelvra::sim
