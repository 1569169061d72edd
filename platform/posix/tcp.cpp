// The TCP steps on POSIX sockets (tcp_exchange.h): a non-blocking socket and poll up to the
// exchange's deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/tcp_exchange.h"

namespace kelvra::platform::detail {
namespace {

// Opens a TCP connection and moves bytes over it, with each wait bounded by a deadline the caller
// passes in. The socket never blocks by itself: a call that cannot proceed goes to waitFor, which
// polls for the time left, and is then tried again. Socket owns the descriptor, so dropping the
// connection closes it.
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

int msLeft(TcpClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TcpClock::now()).count();
    // Clamped at zero because a negative timeout makes poll wait without limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, TcpClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r > 0) return true;
        // A signal restarts the wait with the time left worked out again, so repeated signals
        // cannot push the deadline back.
        if (r == 0 || errno != EINTR) return false;
    }
}

class PosixConnection final : public TcpConnection {
public:
    explicit PosixConnection(int fd) : socket_(fd) {}

    // May take fewer than `count` bytes, so the caller has to send the rest. The first attempt
    // comes before any wait and can succeed even after the deadline.
    long send(const char* data, std::size_t count, TcpClock::time_point deadline) override {
        for (;;) {
            const ssize_t n = ::send(socket_.fd(), data, count, MSG_NOSIGNAL);
            if (n > 0) return static_cast<long>(n);
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
            if (!waitFor(socket_.fd(), POLLOUT, deadline)) return -1;
        }
    }

    int receiveByte(char& byte, TcpClock::time_point deadline) override {
        for (;;) {
            if (!waitFor(socket_.fd(), POLLIN, deadline)) return -1;
            const ssize_t n = ::recv(socket_.fd(), &byte, 1, 0);
            if (n > 0) return 1;
            // The peer closed its side in an orderly way; errors and timeouts give -1 instead.
            if (n == 0) return 0;
            if (errno != EAGAIN && errno != EINTR) return -1;
        }
    }

private:
    Socket socket_;
};

}  // namespace

std::unique_ptr<TcpConnection> tcpConnect(const std::string& host, std::uint16_t port,
                                          TcpClock::time_point deadline) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return nullptr;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<PosixConnection>(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline)) return nullptr;
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means the attempt has ended. SO_ERROR tells how, for example ECONNREFUSED.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return nullptr;
    }
    return connection;
}

}  // namespace kelvra::platform::detail
