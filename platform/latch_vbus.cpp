// Latch pins of a virtual bridge: one line over the port's TCP control channel per write.
//
//   request  "LATCH <mask> <word>\n"   hex, e.g. "LATCH 0003 0001\n"
//   answer   "OK\n"  or  "ERR <reason>\n"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/detail.h"

namespace kelvra::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Connect, send and answer together; a bridge that says nothing for this long has failed.
constexpr std::chrono::milliseconds kAnswerLimit{2000};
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

class VbusLatch final : public LatchControl {
public:
    VbusLatch(in_addr address, std::uint16_t port) : address_(address), port_(port) {}

    int write(std::uint16_t mask, std::uint16_t word) override {
        char request[32];
        std::snprintf(request, sizeof request, "LATCH %04x %04x\n", static_cast<unsigned>(mask),
                      static_cast<unsigned>(word));
        std::string answer;
        if (!exchange(request, answer)) {
            setLastError("latch: the bridge's control channel did not answer");
            return -1;
        }
        if (answer == "OK") return 0;
        setLastError("latch: the bridge answered \"" + answer + "\"");
        return -1;
    }

private:
    bool exchange(const std::string& request, std::string& answer) const {
        const auto deadline = Clock::now() + kAnswerLimit;
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (s.fd() < 0) return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port_);
        sa.sin_addr = address_;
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

    in_addr address_;
    std::uint16_t port_;
};

}  // namespace

std::unique_ptr<LatchControl> openVbusLatch(const std::string& portDir) {
    const auto line = readFirstLine(portDir + "/bridge");
    if (!line) return nullptr;
    std::istringstream in(*line);
    std::string kind, host;
    long port = 0;
    std::string rest;
    if (!(in >> kind >> host >> port) || (in >> rest) || kind != "tcp" || port < 1 ||
        port > 65535) {
        return nullptr;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return nullptr;
    return std::make_unique<VbusLatch>(address, static_cast<std::uint16_t>(port));
}

}  // namespace kelvra::platform::detail
