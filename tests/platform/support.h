// Helpers of the platform tests: temporary folders, scoped environment variables and a virtual
// bus of real pseudo-terminals whose masters the test holds.
#pragma once

#include "tests/common/scoped.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvra::platform::test {

namespace fs = std::filesystem;

// A temporary folder named kelvra-platform-XXXXXX, removed with everything in it.
class TempDir : public kelvra::test::TempDir {
public:
    TempDir() : kelvra::test::TempDir("kelvra-platform") {}
};

using kelvra::test::EnvVar;

inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// One pseudo-terminal line. Like the simulator, the test keeps a slave descriptor of its own so
// the line survives while no client has it open.
struct PtyLine {
    int master = -1;
    int slave = -1;
    std::string slaveName;

    PtyLine() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        slaveName = name;
        // A fresh pty is in line mode; the serial driver of a real port starts raw enough that
        // bytes count as received before a newline.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~PtyLine() {
        closeMaster();
        if (slave >= 0) ::close(slave);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void send(const std::string& bytes) const {
        if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("pty write failed");
        }
    }
    // Bytes waiting in the line's receive buffer (shared by every slave descriptor).
    int pendingInput() const {
        int n = 0;
        ::ioctl(slave, FIONREAD, &n);
        return n;
    }
    // Waits (bounded) until the receive buffer holds `n` bytes; the pty moves data lazily.
    bool waitPendingInput(int n) const {
        for (int i = 0; i < 5000; ++i) {
            if (pendingInput() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Reads what the client sent, until `n` bytes are in or nothing came for a while.
    std::string receive(std::size_t n) const {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t got = ::read(master, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
};

// A virtual bus folder with $KELVRA_VBUS pointing at it for the scope.
class VirtualBusDir {
public:
    VirtualBusDir() : env_("KELVRA_VBUS", dir_.str()) {}

    // COM<n> with its tty link to a new pty, and the given usb file lines.
    PtyLine& addPort(int n, const std::string& usbLines = "vid=0ccf\npid=de10\n") {
        auto& line = lines_[n];
        const fs::path port = portDir(n);
        fs::create_directories(port);
        fs::create_symlink(line.slaveName, port / "tty");
        writeFile(port / "usb", usbLines);
        return line;
    }
    fs::path portDir(int n) const { return dir_.path() / ("COM" + std::to_string(n)); }
    std::string str() const { return dir_.str(); }

private:
    TempDir dir_;
    EnvVar env_;
    std::map<int, PtyLine> lines_;
};

}  // namespace kelvra::platform::test
