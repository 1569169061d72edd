// What the port scan traces when neither USB identifier check finds a logger: one line per
// failed check, read from a trace monitor socket bound by the test.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devicecom/operations.h"
#include "devicelink/trace.h"
#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Line text of a trace record (UTF-16LE at offset 136, ASCII here).
std::string LineOf(const std::vector<std::uint8_t>& record) {
    std::string text;
    // The bound checks the second byte of each pair, so an odd byte at the end is not read as half
    // a unit.
    for (std::size_t at = 136; at + 1 < record.size(); at += 2) {
        const unsigned unit = record[at] | (record[at + 1] << 8);
        if (unit == 0) break;
        text.push_back(static_cast<char>(unit));
    }
    return text;
}

// Points the library at an empty bus directory, so the scan finds none of the simulated loggers,
// and binds the datagram socket that receives the trace records.
class ScanTrace : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = Bus().dir() + "/trace-" + std::to_string(::getpid());
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir_ + "/bus").c_str(), 0700), 0);
        // An empty oldRuntime_ stands for a variable that was not set, and TearDown then removes
        // it instead of restoring it.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("KELVRA_VBUS", (dir_ + "/bus").c_str(), 1);

        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ + "/Tracelight";
        // Strictly less, because the copy below includes the terminating zero.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Tracing goes on last, once the socket is bound and can receive.
        link::SetTraceEnabled(true);
    }
    void TearDown() override {
        link::SetTraceEnabled(false);
        setenv("KELVRA_VBUS", Bus().dir().c_str(), 1);
        if (oldRuntime_.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        }
        // Closing the descriptor leaves the socket's file in place, so it is unlinked as well;
        // rmdir succeeds only on an empty directory, hence the inner one goes first.
        if (fd_ >= 0) ::close(fd_);
        ::unlink((dir_ + "/Tracelight").c_str());
        ::rmdir((dir_ + "/bus").c_str());
        ::rmdir(dir_.c_str());
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The end of the trace is recognised by 200 ms of silence, so each call takes at least
            // that long when the records are read to the end.
            if (::poll(&p, 1, 200) <= 0) break;
            // The buffer is larger than the 296 bytes of a record, so a longer record would show
            // up in the length check and not be cut to fit.
            std::vector<std::uint8_t> record(1024);
            const ssize_t got = ::recv(fd_, record.data(), record.size(), 0);
            if (got <= 0) break;
            EXPECT_EQ(got, 296);
            record.resize(static_cast<std::size_t>(got));
            lines.push_back(LineOf(record));
        }
        return lines;
    }
    std::string dir_;
    std::string oldRuntime_;
    int fd_ = -1;
};

TEST_F(ScanTrace, BothFailedChecksAreTracedAndNothingIsFound) {
    // The flags start at 1, so zeros afterwards prove that the scan wrote all four.
    CanaryBuffer flags(4, 0x01);
    EXPECT_EQ(IsConnect(flags.data(), 4), 0);
    EXPECT_EQ(flags.contents(), std::vector<std::uint8_t>(4, 0));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        // rfind with position 0 matches only at the start of the line, so this tests for a prefix.
        // The number behind it must differ from 0, the value that would mean the check passed.
        EXPECT_EQ(line.rfind("VxBrenloUsbSerialEx_CheckPort=", 0), 0u) << line;
        EXPECT_NE(line, "VxBrenloUsbSerialEx_CheckPort=0");
    }
}

}  // namespace
}  // namespace kelvra::com::test
