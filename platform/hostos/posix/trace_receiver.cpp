// The trace monitor's end of the trace socket on POSIX: binds it and reads records
// (kelvra-trace uses it; the libraries only send).
#include "platform/hostos/trace_receiver.h"

#include "platform/posix/private_folder.h"
#include "platform/system.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kelvra::hostos {

namespace {

constexpr std::size_t kLargestDatagram = 4096;

bool makeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when some process has this socket bound and open: a connect to it is accepted.
bool someoneListens(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool live =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return live;
}

}  // namespace

TraceReceiver::~TraceReceiver() {
    if (channel_ >= 0) {
        ::close(static_cast<int>(channel_));
        ::unlink(path_.c_str());
    }
}

TraceReceiver::Opened TraceReceiver::open(const std::string& path) {
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        error_ = "socket path is empty or too long: " + path;
        return Opened::Failed;
    }
    // The fallback outside $XDG_RUNTIME_DIR lies in /tmp: only a folder of this user's alone.
    const std::string folder = platform::traceFallbackFolder();
    if (path.rfind(folder + "/", 0) == 0 && !platform::posix::makePrivateFolder(folder, error_)) {
        return Opened::Failed;
    }
    if (someoneListens(address)) {
        return Opened::OtherMonitorLive;
    }
    ::unlink(path.c_str());  // a stale file left by a monitor that did not exit cleanly
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error_ = "cannot bind " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return Opened::Failed;
    }
    channel_ = fd;
    path_ = path;
    return Opened::Ok;
}

std::optional<std::vector<std::uint8_t>> TraceReceiver::receive(std::chrono::milliseconds wait) {
    const int fd = static_cast<int>(channel_);
    pollfd waiting{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&waiting, 1, static_cast<int>(wait.count())) <= 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> datagram(kLargestDatagram);
    const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
    if (got < 0) {
        return std::nullopt;
    }
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
}

}  // namespace kelvra::hostos
