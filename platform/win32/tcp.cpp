// The TCP steps on Winsock (tcp_exchange.h): a non-blocking socket and select up to the
// exchange's deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <mutex>

#include "platform/tcp_exchange.h"

namespace kelvra::platform::detail {
namespace {

// Winsock is started on first use, never while the library is being loaded.
bool winsockReady() {
    // Concurrent first callers wait in call_once until WSAStartup has returned, so ready is set
    // before it is read. A failed start is remembered and not retried.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        WSADATA data{};
        ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

// Owns one socket handle; copying is disabled because two owners would close the same handle.
class Socket {
public:
    Socket() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

// Splits the remaining time for select: 2,500,000 microseconds become 2 s and 500,000 us. A passed
// deadline gives zero, which turns select into a poll.
timeval timeLeft(TcpClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - TcpClock::now());
    if (left.count() < 0) left = {};
    return {static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
}

bool waitFor(SOCKET s, bool write, TcpClock::time_point deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Winsock reports a failed non-blocking connect in the except set, not the write set. Without
    // this set, a refused connection would be noticed only at the deadline.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval wait = timeLeft(deadline);
    const int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &wait);
    return r > 0 && FD_ISSET(s, &set);
}

class WinsockConnection final : public TcpConnection {
public:
    // Tries first and waits only when the send buffer is full. It may take fewer than count bytes,
    // so the return value says how far to advance.
    long send(const char* data, std::size_t count, TcpClock::time_point deadline) override {
        for (;;) {
            const int n = ::send(socket_.get(), data, static_cast<int>(count), 0);
            if (n > 0) return n;
            if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
            if (!waitFor(socket_.get(), true, deadline)) return -1;
        }
    }

    // Returns 1 with a byte, 0 once the peer has closed its side, and -1 on an error or at the
    // deadline.
    int receiveByte(char& byte, TcpClock::time_point deadline) override {
        for (;;) {
            if (!waitFor(socket_.get(), false, deadline)) return -1;
            const int n = ::recv(socket_.get(), &byte, 1, 0);
            if (n > 0) return 1;
            if (n == 0) return 0;
            if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        }
    }

    SOCKET get() const { return socket_.get(); }

private:
    Socket socket_;
};

}  // namespace

// Takes a numeric IPv4 address only; host names are not resolved. Each failure returns nullptr,
// and the connection's destructor closes the socket.
std::unique_ptr<TcpConnection> tcpConnect(const std::string& host, std::uint16_t port,
                                          TcpClock::time_point deadline) {
    if (!winsockReady()) return nullptr;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return nullptr;

    auto connection = std::make_unique<WinsockConnection>();
    const SOCKET s = connection->get();
    if (s == INVALID_SOCKET) return nullptr;
    // Set before connect, so that connect returns at once with WSAEWOULDBLOCK and waitFor can hold
    // the attempt to the deadline.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !waitFor(s, true, deadline)) return nullptr;
    }
    return connection;
}

}  // namespace kelvra::platform::detail
