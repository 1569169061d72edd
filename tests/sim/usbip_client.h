// A small USB/IP client for the tests, written from the protocol's layout (big-endian headers),
// not from the simulator's code: the device list, an import, and URBs on the imported device.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::sim::testing {

using Bytes = std::vector<std::uint8_t>;

// record() fills all but interfaceClasses, which list() adds; after import() that vector stays
// empty.
struct ListedDevice {
    std::string path, busid;
    std::uint32_t busnum = 0, devnum = 0, speed = 0;
    std::uint16_t vid = 0, pid = 0, bcdDevice = 0;
    std::uint8_t configuration = 0, interfaces = 0;
    std::vector<std::uint8_t> interfaceClasses;
};

// For an unlink only status is set. After an OUT transfer actual can be non-zero while data stays
// empty.
struct Ret {
    std::int32_t status = 0;
    std::uint32_t actual = 0;
    Bytes data;
};

// submit() and unlink() only send. pumpOne() reads answers in the order they arrive and parks them
// in m_answers by sequence number, where wait() and collect() pick them up. import() must succeed
// first, because every later header carries the m_devid it sets. There is no locking.
class UsbipClient {
public:
    explicit UsbipClient(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "connect: " << std::strerror(errno);
        // Otherwise Nagle's algorithm could hold a small request back until earlier data is
        // acknowledged, which would distort transfer timing.
        int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~UsbipClient() { close(); }
    UsbipClient(const UsbipClient&) = delete;
    UsbipClient& operator=(const UsbipClient&) = delete;

    // Resetting m_fd makes the destructor's call a no-op after a test has closed the connection
    // itself.
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    std::vector<ListedDevice> list() {
        send(opCommon(0x8005));
        const Bytes head = receive(12);
        EXPECT_EQ(be16(head, 2), 0x0005);
        EXPECT_EQ(be32(head, 4), 0u);
        std::vector<ListedDevice> devices(be32(head, 8));
        for (auto& d : devices) {
            // The record comes first because it sets the number of 4-byte interface entries that
            // follow. Each entry is read whole to keep the stream aligned, though only its first
            // byte, the class, is kept.
            d = record(receive(312));
            for (int i = 0; i < d.interfaces; ++i) d.interfaceClasses.push_back(receive(4)[0]);
        }
        return devices;
    }

    // The reply's status; on 0 the device record is in `device`.
    std::uint32_t import(const std::string& busid, ListedDevice* device = nullptr) {
        Bytes request = opCommon(0x8003);
        Bytes id(32, 0);
        // Copying at most 31 bytes leaves a terminating zero in the fixed 32-byte field.
        std::memcpy(id.data(), busid.data(), std::min<std::size_t>(busid.size(), 31));
        request.insert(request.end(), id.begin(), id.end());
        send(request);
        const Bytes head = receive(8);
        if (head.size() < 8) return 0xFFFFFFFF;
        EXPECT_EQ(be16(head, 2), 0x0003);
        const std::uint32_t status = be32(head, 4);
        if (status == 0) {
            // Read even when `device` is null, or these 312 bytes would be taken for the next URB
            // header.
            const ListedDevice d = record(receive(312));
            if (device) *device = d;
            // Bus number in the upper half, device number in the lower: bus 1, device 2 gives
            // 0x00010002.
            m_devid = d.busnum << 16 | d.devnum;
        }
        return status;
    }

    // CMD_SUBMIT; returns its sequence number.
    std::uint32_t submit(std::uint32_t ep, bool in, std::uint32_t length, const Bytes& setup = {},
                         const Bytes& out = {}) {
        const std::uint32_t seqnum = ++m_seqnum;
        // The direction is kept because pumpOne() needs it to know whether payload bytes follow
        // the answer's header.
        m_inSeq[seqnum] = in;
        Bytes h;
        // Ten words make 40 bytes, and the setup packet fills the header up to 48. For OUT,
        // `length` has to match out.size(), as nothing else marks where the payload ends.
        for (std::uint32_t v : {1u, seqnum, m_devid, in ? 1u : 0u, ep, 0u, length, 0u, 0u, 0u})
            putBe32(h, v);
        Bytes s = setup;
        s.resize(8, 0);
        h.insert(h.end(), s.begin(), s.end());
        if (!in) h.insert(h.end(), out.begin(), out.end());
        send(h);
        return seqnum;
    }
    // CMD_UNLINK of `target`; returns the unlink's own sequence number.
    std::uint32_t unlink(std::uint32_t target) {
        const std::uint32_t seqnum = ++m_seqnum;
        Bytes h;
        // Six words make 24 bytes; zeros pad the header to the same 48 as a submit.
        for (std::uint32_t v : {2u, seqnum, m_devid, 0u, 0u, target}) putBe32(h, v);
        h.resize(48, 0);
        send(h);
        return seqnum;
    }

    // The answer to `seqnum` (RET_SUBMIT or RET_UNLINK), or nullopt after `limit`.
    std::optional<Ret> wait(std::uint32_t seqnum,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // An answer that is already parked returns without touching the socket. Answers to other
        // requests read on the way stay parked for their own wait().
        while (m_answers.count(seqnum) == 0) {
            if (!pumpOne(until)) return std::nullopt;
        }
        Ret r = m_answers[seqnum];
        m_answers.erase(seqnum);
        return r;
    }
    // Everything answered within `window`, by sequence number.
    std::map<std::uint32_t, Ret> collect(std::chrono::milliseconds window) {
        const auto until = std::chrono::steady_clock::now() + window;
        // Runs for the whole window unless the connection closes. The result also includes answers
        // parked before the call, and the map is left empty.
        while (pumpOne(until)) {}
        return std::exchange(m_answers, {});
    }

    Ret control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length, const Bytes& out = {}) {
        // Setup fields are little-endian, unlike the USB/IP header: value 0x0302 goes out as 02
        // 03.
        const Bytes setup{type,
                          request,
                          static_cast<std::uint8_t>(value),
                          static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(index),
                          static_cast<std::uint8_t>(index >> 8),
                          static_cast<std::uint8_t>(length),
                          static_cast<std::uint8_t>(length >> 8)};
        const bool in = (type & 0x80) != 0;
        const auto r =
            wait(submit(0, in, in ? length : static_cast<std::uint32_t>(out.size()), setup, out));
        if (!r) {
            ADD_FAILURE() << "no answer to control request " << int(request);
            return Ret{-1, 0, {}};
        }
        return *r;
    }

    bool connected() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        char b;
        // Peeking leaves the byte in the stream for the next header; a result of 0 means the peer
        // has closed.
        return ::recv(m_fd, &b, 1, MSG_PEEK) != 0;
    }

private:
    static void putBe32(Bytes& out, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    static std::uint32_t be32(const Bytes& b, std::size_t at) {
        // Widening first matters: a byte of 0x80 or more, promoted to int and shifted by 24, would
        // not fit a signed int.
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
               std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    }
    static std::uint16_t be16(const Bytes& b, std::size_t at) {
        return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
    }
    static Bytes opCommon(std::uint16_t code) {
        return {
            0x01, 0x11, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), 0, 0,
            0,    0};
    }
    static ListedDevice record(const Bytes& r) {
        ListedDevice d;
        // A short record yields the defaults, so interfaces is 0 and list() reads no entries for
        // it.
        if (r.size() < 312) return d;
        d.path = std::string(reinterpret_cast<const char*>(r.data()));
        d.busid = std::string(reinterpret_cast<const char*>(r.data() + 256));
        d.busnum = be32(r, 288);
        d.devnum = be32(r, 292);
        d.speed = be32(r, 296);
        d.vid = be16(r, 300);
        d.pid = be16(r, 302);
        d.bcdDevice = be16(r, 304);
        d.configuration = r[309];
        d.interfaces = r[311];
        return d;
    }

    void send(const Bytes& bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The default deadline is computed anew at each call. A result shorter than n means timeout,
    // close or error, so callers check the size.
    Bytes receive(std::size_t n,
                  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() +
                                                                std::chrono::seconds(5)) {
        Bytes out;
        while (out.size() < n) {
            // Recomputed on each pass, so a slow trickle of bytes cannot extend the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t chunk[65536];
            // Capped at what is still missing, so bytes of the next answer stay in the socket.
            const ssize_t got = ::recv(m_fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
            if (got <= 0) break;
            out.insert(out.end(), chunk, chunk + got);
        }
        return out;
    }
    // Reads one answer into m_answers; false at `until` or a closed connection.
    bool pumpOne(std::chrono::steady_clock::time_point until) {
        const Bytes h = receive(48, until);
        // No bytes at all is an ordinary timeout or close; a partial header fails the test.
        if (h.size() < 48) {
            EXPECT_TRUE(h.empty()) << "a header cut off";
            return false;
        }
        const std::uint32_t command = be32(h, 0);
        Ret r;
        // Errors are negative errno values: 0xFFFFFFE0 becomes -32.
        r.status = static_cast<std::int32_t>(be32(h, 20));
        if (command == 3) {
            // The payload gets receive()'s own five seconds instead of `until`, so a short wait
            // does not split an answer and misalign the stream.
            r.actual = be32(h, 24);
            // Data follow only for IN transfers.
            if (m_inSeq[be32(h, 4)] && r.actual > 0) r.data = receive(r.actual);
            m_inSeq.erase(be32(h, 4));
        } else {
            EXPECT_EQ(command, 4u);
        }
        m_answers[be32(h, 4)] = r;
        return true;
    }
    int m_fd = -1;
    std::uint32_t m_seqnum = 0;
    std::uint32_t m_devid = 0;
    std::map<std::uint32_t, Ret> m_answers;
    std::map<std::uint32_t, bool> m_inSeq;
};

}  // namespace kelvra::sim::testing
