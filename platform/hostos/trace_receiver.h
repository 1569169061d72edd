// The monitor's end of the trace channel: a Unix datagram socket on POSIX, the mailslot on
// Windows (see platform::traceAddress()).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::hostos {

class TraceReceiver {
public:
    enum class Opened { Ok, OtherMonitorLive, Failed };

    TraceReceiver() = default;
    ~TraceReceiver();
    TraceReceiver(const TraceReceiver&) = delete;
    TraceReceiver& operator=(const TraceReceiver&) = delete;

    // Creates the channel at `path` (a socket path, or a mailslot name). A socket file nobody
    // listens on any more is removed first; a live channel is left alone (OtherMonitorLive).
    // On Failed, error() says why.
    Opened open(const std::string& path);
    // The next record, or nullopt when none came within `wait` (or a signal interrupted it).
    std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds wait);
    const std::string& error() const { return error_; }

private:
    std::intptr_t channel_ = -1;  // descriptor or handle; -1 when not open
    std::string path_;
    std::string error_;
};

}  // namespace kelvra::hostos
