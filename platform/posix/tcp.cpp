// One request line and its answer over a loopback TCP connection (the virtual bridges' control
// channel), with every step bounded by one deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detail.h"

namespace kelvra::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxAnswer = 256;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace

bool tcpExchange(const std::string& host, std::uint16_t port, const std::string& request,
                 std::string& answer, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return false;

    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0) return false;
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS || !waitFor(s.fd(), POLLOUT, deadline)) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return false;
        }
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(s.fd(), POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    answer.clear();
    while (answer.size() < kMaxAnswer) {
        if (!waitFor(s.fd(), POLLIN, deadline)) return false;
        char c = 0;
        const ssize_t n = ::recv(s.fd(), &c, 1, 0);
        if (n == 0) return false;  // closed without a full line
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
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
