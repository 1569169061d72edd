// The host side of a simulated logger for the tests, in plain termios and sockets: a client of
// the COM port's pseudo-terminal and a one-shot client of the bridge's control channel.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace kelvra::sim::testing {

using Bytes = std::vector<std::uint8_t>;

// Generous: only a hang should ever reach it.
inline constexpr std::chrono::milliseconds kAnswerLimit{3000};
// How long to listen when nothing should come.
inline constexpr std::chrono::milliseconds kQuietWindow{150};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string comDir(const std::string& busDir, int com) {
    return busDir + "/COM" + std::to_string(com);
}
inline std::string comDir(const VirtualBus& bus, int com) { return comDir(bus.dir(), com); }

inline speed_t speedCode(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 115200:
            return B115200;
        case 500000:
            return B500000;
        default:
            ADD_FAILURE() << "no speed code for " << baud;
            return B9600;
    }
}

class PortClient {
public:
    PortClient(const VirtualBus& bus, int com, std::uint32_t baud = 9600)
        : PortClient(bus.dir(), com, baud) {}
    PortClient(const std::string& busDir, int com, std::uint32_t baud = 9600) {
        fd_ = ::open((comDir(busDir, com) + "/tty").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << "cannot open COM" << com;
        setSpeed(baud);
    }
    ~PortClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortClient(const PortClient&) = delete;
    PortClient& operator=(const PortClient&) = delete;

    // 8 data bits, no parity, two stop bits: the bootloader's framing.
    void setSpeed(std::uint32_t baud) {
        termios t{};
        ASSERT_EQ(::tcgetattr(fd_, &t), 0);
        ::cfmakeraw(&t);
        t.c_cflag |= CSTOPB | CLOCAL | CREAD;
        ::cfsetispeed(&t, speedCode(baud));
        ::cfsetospeed(&t, speedCode(baud));
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
    }

    void write(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Up to n bytes, until n are in or `limit` passes without a byte.
    Bytes read(std::size_t n, std::chrono::milliseconds limit = kAnswerLimit) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
            if (p.revents & (POLLHUP | POLLERR)) {
                hungUp_ = true;
                if (!(p.revents & POLLIN)) break;
            }
            std::uint8_t buffer[4096];
            const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, n - out.size()));
            if (got <= 0) {
                if (got < 0 && errno == EAGAIN) continue;
                hungUp_ = true;
                break;
            }
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    // Whatever arrives within the quiet window.
    Bytes drain() { return read(65536, kQuietWindow); }

    // Sends `bytes` and expects them back unchanged first (the single-wire echo).
    void send(const Bytes& bytes) {
        write(bytes);
        EXPECT_EQ(read(bytes.size()), bytes) << "echo";
    }

    bool hungUp() const { return hungUp_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

// Sends one request line to the bridge of COM `com` and returns the answer line without "\n".
inline std::string control(const std::string& busDir, int com, const std::string& request) {
    std::istringstream bridge(readText(comDir(busDir, com) + "/bridge"));
    std::string kind, host;
    int port = 0;
    bridge >> kind >> host >> port;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "connect failed";
    }
    const std::string line = request + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    ::close(fd);
    return answer;
}

inline std::string control(const VirtualBus& bus, int com, const std::string& request) {
    return control(bus.dir(), com, request);
}

inline std::string latch(const std::string& busDir, int com, unsigned mask, unsigned word) {
    char request[32];
    std::snprintf(request, sizeof request, "LATCH %x %x", mask, word);
    return control(busDir, com, request);
}
inline std::string latch(const VirtualBus& bus, int com, unsigned mask, unsigned word) {
    return latch(bus.dir(), com, mask, word);
}

// The entry sequence; the bootloader then sends its ready byte at 9600 Bd.
inline void enterBootloader(const std::string& busDir, int com) {
    for (unsigned word : {0x00u, 0x02u, 0x03u}) ASSERT_EQ(latch(busDir, com, 0x03, word), "OK");
}
inline void enterBootloader(const VirtualBus& bus, int com) { enterBootloader(bus.dir(), com); }

inline void leaveBootloader(const VirtualBus& bus, int com) {
    for (unsigned word : {0x02u, 0x00u}) ASSERT_EQ(latch(bus, com, 0x03, word), "OK");
}

// Frames built here with their own sum code, not the simulator's.
inline Bytes frame(std::uint8_t head, const Bytes& body, std::uint8_t tail = 0x03) {
    Bytes out{head, static_cast<std::uint8_t>(body.size() & 0xFF)};
    unsigned sum = out[1];
    for (std::uint8_t b : body) sum += b;
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF));
    out.push_back(tail);
    return out;
}
inline Bytes command(const Bytes& body) { return frame(0x01, body); }
inline Bytes rangeCommand(std::uint8_t code, std::uint32_t start, std::uint32_t end) {
    return command({code, static_cast<std::uint8_t>(start >> 16),
                    static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                    static_cast<std::uint8_t>(end >> 16), static_cast<std::uint8_t>(end >> 8),
                    static_cast<std::uint8_t>(end)});
}

inline const Bytes kAck1{0x02, 0x01, 0x06, 0xF9, 0x03};
inline const Bytes kNak1{0x02, 0x01, 0x15, 0xEA, 0x03};
inline const Bytes kAck2{0x02, 0x02, 0x06, 0x06, 0xF2, 0x03};
inline const Bytes kNak2{0x02, 0x02, 0x06, 0x15, 0xE3, 0x03};
inline const Bytes kResetFrame{0x01, 0x01, 0x00, 0xFF, 0x03};
inline const Bytes kBaudSetFrame{0x01, 0x05, 0x9A, 0x00, 0x00, 0x0A, 0x01, 0x56, 0x03};

}  // namespace kelvra::sim::testing
