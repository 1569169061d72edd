// One request line and its answer over a loopback TCP connection (the virtual bridges' control
// channel), every step bounded by one deadline; the same on every system.
#include "platform/tcp_exchange.h"

#include "platform/detail.h"

namespace kelvra::platform::detail {
namespace {

constexpr std::size_t kMaxAnswer = 256;

}  // namespace

bool tcpExchange(const std::string& host, std::uint16_t port, const std::string& request,
                 std::string& answer, std::chrono::milliseconds limit) {
    const auto deadline = TcpClock::now() + limit;
    const auto connection = tcpConnect(host, port, deadline);
    if (!connection) return false;
    for (std::size_t sent = 0; sent < request.size();) {
        const long n = connection->send(request.data() + sent, request.size() - sent, deadline);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    answer.clear();
    while (answer.size() < kMaxAnswer) {
        char c = 0;
        if (connection->receiveByte(c, deadline) <= 0) return false;  // closed without a full line
        if (c == '\n') {
            if (!answer.empty() && answer.back() == '\r') answer.pop_back();
            return true;
        }
        answer.push_back(c);
    }
    return false;
}

}  // namespace kelvra::platform::detail
