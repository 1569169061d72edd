// Bridge strings and latch control of virtual ports: the usb identity file and a loopback TCP
// control channel served by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bridge.h"
#include "support.h"

namespace kelvra::platform {
namespace {

using test::VirtualBusDir;

// A control channel that answers each connection's one request line with the next scripted
// answer; an empty answer means "say nothing and keep the connection open".
class ControlChannel {
public:
    // Port 0, left by the zeroed sockaddr, makes the kernel pick a free port, and getsockname()
    // reads it back for port(). The socket already listens before the thread starts, so a client
    // may connect as soon as the constructor returns.
    explicit ControlChannel(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            throw std::runtime_error("control channel setup failed");
        }
        port_ = ntohs(sa.sin_port);
        server_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a server thread blocked in accept4(), which then fails and ends serve().
    // The descriptor is closed only after the join, because the thread may use it until then.
    ~ControlChannel() {
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
    }
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    std::uint16_t port() const { return port_; }
    // Returns a copy under the lock, since the server thread may still be appending.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection per scripted answer, one after another, then ends. With {"OK", "ERR
    // pin fault", "OK"} it accepts three times; with an empty script it accepts nobody.
    void serve() {
        for (const std::string& answer : answers_) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string line;
            // The line is read byte by byte up to the newline, which is not stored. A client that
            // closes early leaves a partial or empty line, which is recorded too.
            char ch = 0;
            while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line.push_back(ch);
            {
                // The request is stored before the answer goes out, so a client that has its
                // answer can count on finding its request in requests().
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            if (answer.empty()) {
                pollfd p{c, POLLIN, 0};
                ::poll(&p, 1, 10000);  // until the client gives up and closes
            } else {
                // MSG_NOSIGNAL turns a send to a client that has gone into an error return; a
                // SIGPIPE would end the whole test process.
                const std::string out = answer + "\n";
                ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    std::vector<std::string> answers_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // The thread uses the mutex and the list declared below it. It is started in the constructor
    // body, when all members exist, and must not move to the initializer list.
    std::thread server_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

class BridgeTest : public ::testing::Test {
protected:
    SerialHandle open(int com) {
        SerialHandle h = kInvalidHandle;
        EXPECT_EQ(serialOpen(com, LineSettings{}, h), kSerialOk);
        handles_.push_back(h);
        return h;
    }
    void bridgeFile(int com, const std::string& text) {
        test::writeFile(bus_.portDir(com) / "bridge", text);
    }
    // Runs before the members are destroyed, so the handles are closed while the bus folder still
    // exists.
    ~BridgeTest() override {
        for (SerialHandle h : handles_) serialClose(h);
    }

    VirtualBusDir bus_;
    std::vector<SerialHandle> handles_;
};

TEST_F(BridgeTest, StringsComeFromTheUsbFile) {
    bus_.addPort(1, "vid=0ccf\npid=de10\nproduct=Tessiv\nserial=0001\n");
    bus_.addPort(2, "vid=0ccf\npid=de10\nserial=\n");  // no product line, empty serial
    std::string product = "untouched", serial;
    const SerialHandle h1 = open(1);
    EXPECT_EQ(bridgeProductString(h1, product), 0);
    EXPECT_EQ(product, "Tessiv");
    EXPECT_EQ(bridgeSerialNumber(h1, serial), 0);
    EXPECT_EQ(serial, "0001");

    const SerialHandle h2 = open(2);
    // Reset so that the next check can show that a failed call leaves the output alone.
    product = "untouched";
    EXPECT_EQ(bridgeProductString(h2, product), -1);
    EXPECT_EQ(product, "untouched");
    // A present but empty line counts as a string: the call succeeds and replaces the "0001" left
    // from the first port. A missing line fails instead.
    EXPECT_EQ(bridgeSerialNumber(h2, serial), 0);
    EXPECT_EQ(serial, "");

    EXPECT_EQ(bridgeProductString(kInvalidHandle, product), -1);
}

TEST_F(BridgeTest, LatchWritesAreAnsweredOverTheControlChannel) {
    bus_.addPort(4);
    // The channel takes one request per connection, so the three answers match three writes only
    // if each write connects anew.
    ControlChannel channel({"OK", "ERR pin fault", "OK"});
    bridgeFile(4, "tcp 127.0.0.1 " + std::to_string(channel.port()) + "\n");
    auto latch = openLatchControl(open(4));
    ASSERT_NE(latch, nullptr);
    EXPECT_EQ(latch->write(0x0003, 0x0001), 0);
    EXPECT_EQ(latch->write(0x0003, 0x0002), -1);
    EXPECT_FALSE(lastErrorText().empty());
    EXPECT_EQ(latch->write(0x00FF, 0x00A5), 0);

    const auto requests = channel.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<unsigned, unsigned> expected[] = {{0x03, 0x01}, {0x03, 0x02}, {0xFF, 0xA5}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Parsing with %x compares the values and leaves the number of hex digits open.
        unsigned mask = 0, word = 0;
        ASSERT_EQ(std::sscanf(requests[i].c_str(), "LATCH %x %x", &mask, &word), 2) << requests[i];
        EXPECT_EQ(mask, expected[i].first);
        EXPECT_EQ(word, expected[i].second);
    }
}

TEST_F(BridgeTest, LatchWriteFailsWithoutAnAnswer) {
    bus_.addPort(5);
    ControlChannel silent({""});
    bridgeFile(5, "tcp 127.0.0.1 " + std::to_string(silent.port()) + "\n");
    auto latch = openLatchControl(open(5));
    ASSERT_NE(latch, nullptr);
    EXPECT_EQ(latch->write(1, 1), -1);
}

TEST_F(BridgeTest, LatchWriteFailsWhenNobodyListens) {
    bus_.addPort(6);
    // Borrows a port number from a channel that is gone by the end of the block, so a later
    // connection finds no listener.
    std::uint16_t port = 0;
    {
        ControlChannel gone({});
        port = gone.port();
    }
    bridgeFile(6, "tcp 127.0.0.1 " + std::to_string(port) + "\n");
    auto latch = openLatchControl(open(6));
    // The latch is handed out although nobody listens; the failure shows only in the write.
    ASSERT_NE(latch, nullptr);
    EXPECT_EQ(latch->write(1, 0), -1);
}

TEST_F(BridgeTest, NoUsableControlChannelMeansNoLatch) {
    const char* files[] = {
        nullptr,  // no bridge file
        "",
        "udp 127.0.0.1 4000\n",
        "tcp 127.0.0.1\n",
        "tcp 127.0.0.1 port\n",
        "tcp 127.0.0.1 70000\n",
        "tcp localhost-ish 4000\n",
        "tcp 127.0.0.1 4000 extra\n",
    };
    // Each case gets its own port, COM10 to COM17, so no bridge file carries over to the next one.
    int com = 10;
    for (const char* text : files) {
        bus_.addPort(com);
        if (text) bridgeFile(com, text);
        EXPECT_EQ(openLatchControl(open(com)), nullptr) << (text ? text : "(none)");
        ++com;
    }
    EXPECT_EQ(openLatchControl(kInvalidHandle), nullptr);
}

}  // namespace
}  // namespace kelvra::platform
