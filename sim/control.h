// The bridge's control channel: one ASCII request a line, one answer a line.
//   request  LATCH <mask> <word>     hex, e.g. "LATCH 3 2"
//   answer   OK | ERR <reason>
// The latch sets the pins under mask to the bits of word: pins = (pins & ~mask) | (word & mask).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::sim::detail {

struct LatchRequest {
    std::uint16_t mask = 0;
    std::uint16_t word = 0;
};

// The request of one line (trailing CR/LF allowed); nullopt with `error` set when malformed.
std::optional<LatchRequest> parseControlLine(std::string_view line, std::string& error);

// Loopback TCP listener with its port; throws std::system_error on failure.
struct ControlListener {
    int fd = -1;
    std::uint16_t port = 0;
};
ControlListener listenOnLoopback();

// The clients of a listener: descriptor → the part of a request line received so far.
using ControlClients = std::map<int, std::string>;

// Takes every connection waiting on `listener` (non-blocking descriptors).
void acceptControlClients(int listener, ControlClients& clients);

// Reads what client `fd` sent and answers each whole request line with `answer` ("ERR <reason>"
// for a malformed one). A client that closed or failed is closed and forgotten. Answers are a few
// bytes; a client that does not read them loses them.
void serveControlClient(int fd, ControlClients& clients,
                        const std::function<std::string(const LatchRequest&)>& answer);

}  // namespace kelvra::sim::detail
