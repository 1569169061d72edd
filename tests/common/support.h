// Helpers of the link tests: temporary folders, scoped environment variables, a trace monitor
// socket bound by the test, and a scripted port (a pseudo-terminal whose master the test drives).
#pragma once

#include "tests/common/scoped.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A datagram socket bound where the libraries send their trace records.
class TraceSink {
public:
    explicit TraceSink(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind " + path);
        }
    }
    ~TraceSink() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    // Every datagram that is waiting (or arrives within `wait`), each as its bytes.
    std::vector<Bytes> drain(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
        std::vector<Bytes> records;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
            Bytes buffer(1024);
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0) break;
            buffer.resize(static_cast<std::size_t>(got));
            records.push_back(std::move(buffer));
        }
        return records;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Text of a record's line field (UTF-16LE, ASCII only) for easy comparison.
inline std::string lineOf(const Bytes& record) {
    std::string text;
    for (std::size_t at = 136; at + 1 < record.size(); at += 2) {
        const unsigned unit = record[at] | (record[at + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

inline void writeUsbFile(const fs::path& bus, int com, const std::string& vid,
                         const std::string& pid) {
    std::ofstream(bus / ("COM" + std::to_string(com)) / "usb")
        << "vid=" << vid << "\npid=" << pid << "\nproduct=Other\nserial=0002\n";
}

// A COM folder on a virtual bus whose line the test drives from the pty master.
class ScriptedPort {
public:
    ScriptedPort(const fs::path& bus, int com) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        dir_ = bus / ("COM" + std::to_string(com));
        fs::create_directories(dir_);
        fs::create_symlink(::ptsname(master_), dir_ / "tty");
        std::ofstream(dir_ / "usb") << "vid=0ccf\npid=de10\nproduct=Tessiv\nserial=0001\n";
        std::ofstream(dir_ / "bridge") << "tcp 127.0.0.1 1\n";
    }
    ~ScriptedPort() {
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ScriptedPort(const ScriptedPort&) = delete;
    ScriptedPort& operator=(const ScriptedPort&) = delete;

    // Bytes the client wrote, collected until `count` are in or `wait` passes without any.
    Bytes receive(std::size_t count, std::chrono::milliseconds wait) {
        Bytes got;
        while (got.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
            std::array<std::uint8_t, 256> chunk{};
            const ssize_t n = ::read(master_, chunk.data(), chunk.size());
            if (n <= 0) break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
        return got;
    }
    // Bytes the client wrote, collected until they end with `tail` (or `wait` passes idle).
    Bytes receiveUntil(const Bytes& tail, std::chrono::milliseconds wait) {
        Bytes got;
        while (got.size() < tail.size() || !std::equal(tail.rbegin(), tail.rend(), got.rbegin())) {
            const Bytes more = receive(1, wait);
            if (more.empty()) break;
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
    int master() const { return master_; }
    // The device goes away: the client's line hangs up.
    void hangUp() {
        ::close(master_);
        master_ = -1;
    }
    void send(const Bytes& bytes) {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("pty write failed");
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    fs::path dir_;
};

}  // namespace kelvra::test
