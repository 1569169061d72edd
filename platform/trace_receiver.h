// The monitor's end of the trace socket (a Unix datagram socket; a mailslot would take its place
// on Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::platform {

class TraceReceiver {
public:
    enum class Opened { Ok, OtherMonitorLive, Failed };

    TraceReceiver() = default;
    ~TraceReceiver();
    TraceReceiver(const TraceReceiver&) = delete;
    TraceReceiver& operator=(const TraceReceiver&) = delete;

    // Binds `path`. A socket file nobody listens on any more is removed first; a live one is
    // left alone (OtherMonitorLive). On Failed, error() says why.
    Opened open(const std::string& path);
    // The next datagram, or nullopt when none came within `wait` (or a signal interrupted it).
    std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds wait);
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

}  // namespace kelvra::platform
