// One request line and its answer over a loopback TCP connection (the virtual bridges' control
// channel) with Winsock, every step bounded by one deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/detail.h"

namespace kelvra::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxAnswer = 256;

// Winsock is started on first use, never while the library is being loaded.
bool winsockReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        WSADATA data{};
        ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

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

timeval timeLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() < 0) left = {};
    return {static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
}

bool waitFor(SOCKET s, bool write, Clock::time_point deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval wait = timeLeft(deadline);
    const int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &wait);
    return r > 0 && FD_ISSET(s, &set);
}

}  // namespace

bool tcpExchange(const std::string& host, std::uint16_t port, const std::string& request,
                 std::string& answer, std::chrono::milliseconds limit) {
    if (!winsockReady()) return false;
    const auto deadline = Clock::now() + limit;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return false;

    Socket s;
    if (s.get() == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ::ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !waitFor(s.get(), true, deadline)) {
            return false;
        }
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const int n =
            ::send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!waitFor(s.get(), true, deadline)) return false;
        } else {
            return false;
        }
    }
    answer.clear();
    while (answer.size() < kMaxAnswer) {
        if (!waitFor(s.get(), false, deadline)) return false;
        char c = 0;
        const int n = ::recv(s.get(), &c, 1, 0);
        if (n == 0) return false;  // closed without a full line
        if (n < 0) {
            if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return false;
        }
        if (c == '\n') {
            if (!answer.empty() && answer.back() == '\r') answer.pop_back();
            return true;
        }
        answer.push_back(c);
    }
    return false;
}

}  // namespace kelvra::platform::detail
