// The steps of a loopback TCP connection the portable exchange (tcp_exchange.cpp) runs on: each
// system's half connects, sends and receives, every step bounded by the exchange's deadline.
// Not for use outside platform/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvra::platform::detail {

using TcpClock = std::chrono::steady_clock;

class TcpConnection {
public:
    virtual ~TcpConnection() = default;
    // Sends part of `data` (count > 0): the bytes sent, or -1 when the connection failed or the
    // deadline passed first.
    virtual long send(const char* data, std::size_t count, TcpClock::time_point deadline) = 0;
    // Receives one byte: 1; 0 when the peer closed; -1 when the connection failed or the
    // deadline passed first.
    virtual int receiveByte(char& byte, TcpClock::time_point deadline) = 0;
};

// Connects to host (dotted IPv4) and port before the deadline; nullptr when it cannot.
std::unique_ptr<TcpConnection> tcpConnect(const std::string& host, std::uint16_t port,
                                          TcpClock::time_point deadline);

}  // namespace kelvra::platform::detail
