// The model of a USB bridge's receive FIFO on a real pseudo-terminal: a host that leaves the tty
// full loses what the FIFO cannot hold, every byte is accounted for (in the tty, in the FIFO or
// lost), and a host that keeps reading gets every byte in order.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/line.h"

namespace kelvra::sim::testing {
namespace {

using namespace std::chrono_literals;
using detail::BridgeFifo;

// 500000 Bd, 8N1.
constexpr std::chrono::nanoseconds kPerByte{20'000};
// A download batch of 8 blocks: more than the tty and the FIFO hold together.
constexpr std::size_t kStream = 8 * 1031;

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

std::size_t unread(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return static_cast<std::size_t>(n);
}

class BridgeFifoLine : public ::testing::Test {
protected:
    BridgeFifoLine() : pty_(detail::openPty()) {
        host_ = ::open(pty_.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~BridgeFifoLine() override {
        if (host_ >= 0) ::close(host_);
        detail::closePty(pty_);
    }
    // What the host reads until the line stays quiet for `quiet`.
    std::vector<std::uint8_t> readUntilQuiet(std::chrono::milliseconds quiet) {
        std::vector<std::uint8_t> got;
        std::uint8_t chunk[4096];
        for (;;) {
            pollfd p{host_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return got;
            const ssize_t n = ::read(host_, chunk, sizeof chunk);
            if (n <= 0) return got;
            got.insert(got.end(), chunk, chunk + n);
        }
    }

    detail::PtyPair pty_;
    int host_ = -1;
    BridgeFifo fifo_;
    std::atomic<bool> stopping_{false};
};

TEST_F(BridgeFifoLine, AHostThatDoesNotReadLosesWhatTheFifoCannotHold) {
    ASSERT_GE(host_, 0);
    const auto sent = pattern(kStream);
    fifo_.deliver(pty_.master, pty_.slave, sent, kPerByte, stopping_);
    std::this_thread::sleep_for(20ms);  // the tty's buffer work settles
    const std::size_t inTty = unread(pty_.slave);
    EXPECT_GT(fifo_.dropped(), 0u);
    EXPECT_TRUE(fifo_.holding());

    // The host reads now: the tty's bytes, then what the FIFO kept, all from the start of the
    // stream, with a gap where bytes were lost.
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (fifo_.holding() && std::chrono::steady_clock::now() < until) {
        const auto part = readUntilQuiet(5ms);
        got.insert(got.end(), part.begin(), part.end());
        fifo_.service(pty_.master, pty_.slave, 2000ms);
    }
    const auto rest = readUntilQuiet(50ms);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_FALSE(fifo_.holding());
    EXPECT_EQ(got.size() + fifo_.dropped(), kStream);
    ASSERT_GE(got.size(), inTty);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(inTty), sent.begin()));
}

// Slower than the line, so that the tty and the FIFO together last the reader half a second.
TEST_F(BridgeFifoLine, AHostThatKeepsReadingGetsEveryByteInOrder) {
    ASSERT_GE(host_, 0);
    const auto sent = pattern(5000);
    std::vector<std::uint8_t> got;
    std::thread reader([&] { got = readUntilQuiet(1000ms); });
    fifo_.deliver(pty_.master, pty_.slave, sent, kPerByte * 5, stopping_);
    while (fifo_.holding()) {
        fifo_.service(pty_.master, pty_.slave, 2000ms);
        std::this_thread::sleep_for(BridgeFifo::kServiceStep);
    }
    reader.join();
    EXPECT_EQ(fifo_.dropped(), 0u);
    EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace kelvra::sim::testing
