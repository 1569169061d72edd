// The simulated bridge's TCP control channel that sets the latch pins.
#include "sim/control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

namespace kelvra::sim::detail {

namespace {

// Runs of blanks and tabs count as one separator, so "LATCH  3 2" gives three words. The views
// point into line, whose characters must outlive the result.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Trailing blanks leave i equal to start; the test keeps an empty word out of the count.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<std::uint16_t> hex16(std::string_view text) {
    // from_chars accepts no 0x prefix itself, so it has to go first.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be consumed, so "3g" fails, as does a bare "0x", which is empty by now.
    // "10000" parses but exceeds 16 bits and is refused rather than cut.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<LatchRequest> parseControlLine(std::string_view line, std::string& error) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const auto w = words(line);
    if (w.empty()) {
        error = "empty request";
        return std::nullopt;
    }
    if (w[0] != "LATCH") {
        error = "unknown request";
        return std::nullopt;
    }
    if (w.size() != 3) {
        error = "LATCH takes a mask and a word";
        return std::nullopt;
    }
    const auto mask = hex16(w[1]);
    const auto word = hex16(w[2]);
    if (!mask || !word) {
        error = "bad hex value";
        return std::nullopt;
    }
    return LatchRequest{*mask, *word};
}

ControlListener listenOnLoopback() {
    ControlListener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then writes into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.fd, 16) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // close may overwrite errno, so the cause of the failure is kept first.
        const int saved = errno;
        ::close(listener.fd);
        throw std::system_error(saved, std::generic_category(), "control channel");
    }
    listener.port = ntohs(addr.sin_port);
    return listener;
}

void acceptControlClients(int listener, ControlClients& clients) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The listener must be non-blocking, since a failing call is what ends the loop; normally
        // it means that no connection is waiting.
        if (fd < 0) return;
        clients.emplace(fd, std::string{});
    }
}

void serveControlClient(int fd, ControlClients& clients,
                        const std::function<std::string(const LatchRequest&)>& answer) {
    auto& partial = clients[fd];
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // At end of stream or on an error an unfinished line is dropped with the entry. partial refers
    // into the map and must not be used after the erase.
    if (n <= 0) {
        ::close(fd);
        clients.erase(fd);
        return;
    }
    partial.append(chunk, static_cast<std::size_t>(n));
    std::size_t eol;
    // One read may hold several requests or only part of one: "LATCH 3 2\nLAT" gets one answer and
    // leaves "LAT" for the next call.
    while ((eol = partial.find('\n')) != std::string::npos) {
        const std::string line = partial.substr(0, eol);
        partial.erase(0, eol + 1);
        std::string error;
        const auto request = parseControlLine(line, error);
        const std::string reply = (request ? answer(*request) : "ERR " + error) + "\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        [[maybe_unused]] auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

}  // namespace kelvra::sim::detail
