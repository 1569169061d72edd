// The USB/IP server: one thread serves the listener, every connection, every logger's line and
// latch channel, and runs the bridges' UARTs between them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sim/cp210x.h"
#include "sim/logger.h"
#include "sim/uart_line.h"
#include "sim/usbip.h"

namespace kelvra::sim {

namespace {

using detail::Clock;

// Both handshake replies carry this version. An import request must carry it too, while a device
// list request is answered whatever version it names.
constexpr std::uint16_t kVersion = 0x0111;
constexpr std::uint16_t kReqDevlist = 0x8005;
constexpr std::uint16_t kRepDevlist = 0x0005;
constexpr std::uint16_t kReqImport = 0x8003;
constexpr std::uint16_t kRepImport = 0x0003;
constexpr std::uint32_t kStatusBusy = 2;   // ST_DEV_BUSY
constexpr std::uint32_t kStatusNoDev = 4;  // ST_NODEV
constexpr std::uint32_t kCmdSubmit = 1;
constexpr std::uint32_t kCmdUnlink = 2;
constexpr std::uint32_t kRetSubmit = 3;
constexpr std::uint32_t kRetUnlink = 4;
// Commands and replies after the import share this fixed header size, so retSubmit() and the
// unlink answer in urb() must each come to 48 bytes before any data.
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kBusidSize = 32;
constexpr std::uint32_t kSpeedFull = 2;
// Has to agree with the "1-" that busid() puts in front and with "usb1" in the path of
// deviceRecord().
constexpr std::uint32_t kBusnum = 1;
constexpr std::uint32_t kLargestTransfer = 1 << 20;  // a larger one is a broken stream
// The UART runs in steps of at least this (a bridge's host polls bulk IN once a frame).
constexpr std::chrono::microseconds kUartStep{1000};
constexpr std::size_t kLogLinesKept = 20000;
constexpr std::size_t kLineChunk = 4096;

void putBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
// Highest byte first: i runs from 3 down to 0, so 0x00000111 goes out as 00 00 01 11.
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The shifted bytes are widened to 32 unsigned bits first; as a plain int, a first byte of 0x80 or
// more would be shifted into the sign bit. The caller makes sure that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Writes exactly `size` bytes: shorter text is filled up with zeros, longer text is cut and then
// has no terminating zero. The fixed fields of deviceRecord() rely on this.
void putText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// Bytes as log text: {0x0A, 0xFF} gives "0a ff", and a final " ..." tells that bytes beyond `most`
// were left out. Empty input gives an empty string.
std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t most = 32) {
    std::string text;
    // Room for a space, two hex digits and the terminating zero.
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
        text += b;
    }
    if (bytes.size() > most) text += " ...";
    return text;
}

// UTC, so log lines do not shift with the host's time zone. The microseconds are the remainder
// within the current second: 357 ms past it gives ".357000Z".
std::string wallClock() {
    const auto now = std::chrono::system_clock::now();
    const auto t = std::chrono::system_clock::to_time_t(now);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch() %
                                                                          std::chrono::seconds(1))
                        .count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(us));
    return text;
}

// A latch write that was sent to the logger and is not answered yet. readLatch() matches answers
// by order alone: the front of Device::latches belongs to the next answer line.
struct PendingLatch {
    std::uint32_t seqnum;
    std::uint8_t mask, state;
    // Set by an unlink. The entry stays in the queue because its answer line is still to come;
    // taking it out would give that line to the next latch write.
    bool unlinked = false;
    // The request's log text, kept so that a single log line can show the request together with
    // its outcome.
    std::string what;
};

struct Connection;

// One logger with its bridge. Devices are made in the server's constructor and stay for its whole
// life, held by unique_ptr, so a Connection can keep a plain pointer to one. A new plug-in
// replaces the logger, the chip and the two descriptors inside it.
struct Device {
    std::size_t index = 0;
    LoggerConfig config;
    std::unique_ptr<detail::SimLogger> logger;
    int line = -1;   // the client side of the logger's pseudo-terminal
    int latch = -1;  // the logger's bridge control channel
    // Received text not yet ended by a newline, as an answer may come in pieces.
    std::string latchAnswer;
    std::deque<PendingLatch> latches;
    std::unique_ptr<detail::Cp210x> chip;
    // The connection that has imported this device, or null. handshake() sets it together with
    // Connection::device and refuses a second import while it is set, so a device has one importer
    // at most.
    Connection* connection = nullptr;
    // The framing last set on the terminal with success. It is all zero after a plug-in, which
    // differs from any framing with a nonzero baud, so pump() then sets the terminal anew.
    detail::LineFraming applied{0, 0, false, 0};
    std::vector<std::uint8_t> lineBacklog;  // bytes for the logger the terminal has not taken
    // What the chip has put on the line since the last import, with neighbours of equal baud and
    // framing joined. It outlives a detach and is cleared by the next import, so it can still be
    // read after the host has gone.
    std::vector<UartFrame> sent;
    std::uint64_t lost = 0;
    // True while a run of loss lasts, so that its start is logged once and not at every pump().
    bool losing = false;
    std::uint64_t lossRun = 0;
};

// One TCP client. It starts with `device` null and its input read as handshake requests; a
// successful import sets `device`, and from then on the input is read as URB commands. `in` holds
// bytes that are not handled yet, `out` bytes that the socket has not taken.
struct Connection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    Device* device = nullptr;
    bool closing = false;  // close once `out` is sent
    // Only a mark: run() closes and removes the connection at the end of the round, so callers
    // further up may still use the object until then.
    bool dead = false;
    std::string peer;
};

}  // namespace

// State shared by the server thread and the public methods. The thread gives up `mutex` around
// poll(), and the methods here expect it to be held and do not take it themselves. A round reads
// sockets, terminals and latch channels, pumps each chip, sends what has gathered in the `out`
// buffers and last removes dead connections.
struct UsbipServer::Impl {
    UsbipOptions options;
    BridgePart part;
    int listener = -1;
    std::uint16_t port = 0;
    // A byte written to wake[1] ends a poll() that may otherwise wait without limit.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread thread;

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Connection>> connections;
    std::deque<std::string> logLines;
    std::ofstream logFile;

    void log(const std::string& who, const std::string& text);
    void plugIn(Device& d, std::vector<std::uint8_t> flash, bool intact, bool restore);
    void unplug(Device& d);
    void run();
    void serveConnection(Connection& c);
    bool handshake(Connection& c);
    bool urb(Connection& c);
    void submit(Connection& c, const std::uint8_t* h, std::span<const std::uint8_t> payload);
    void control(Connection& c, std::uint32_t seqnum, std::span<const std::uint8_t, 8> setup,
                 std::span<const std::uint8_t> payload, bool in);
    void retSubmit(Connection& c, std::uint32_t seqnum, std::int32_t status, std::uint32_t actual,
                   std::span<const std::uint8_t> data);
    void readLine(Device& d);
    void readLatch(Device& d);
    void pump(Device& d, Clock::time_point now);
    void flush(Connection& c);
    std::vector<std::uint8_t> deviceRecord(const Device& d) const;
};

// Call with `mutex` held, or before the thread runs. The file gets each line at once, as std::endl
// flushes; memory keeps the newest 20000 lines and drops the oldest first.
void UsbipServer::Impl::log(const std::string& who, const std::string& text) {
    std::string line = wallClock() + " " + who + " " + text;
    if (logFile.is_open()) logFile << line << std::endl;
    logLines.push_back(std::move(line));
    if (logLines.size() > kLogLinesKept) logLines.pop_front();
}

// Gives the device a fresh logger, terminal, latch channel and chip, as at power-on. With
// `restore` false, `flash` and `intact` are ignored. Old descriptors must be closed before the
// call, which unplug() does. Throws when the latch channel cannot be connected.
void UsbipServer::Impl::plugIn(Device& d, std::vector<std::uint8_t> flash, bool intact,
                               bool restore) {
    d.logger = std::make_unique<detail::SimLogger>(d.config, false);
    if (restore) d.logger->restoreFlash(std::move(flash), intact);
    d.line = detail::openLineClient(d.logger->slavePath());
    d.latch = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(d.logger->controlPort());
    // The socket turns non-blocking only after connect(), which therefore finishes or fails right
    // here. Later readLatch() reads until nothing is left, and a blocking socket would then hold
    // up the whole server thread.
    if (d.latch < 0 || ::connect(d.latch, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::system_error(errno, std::generic_category(), "bridge control channel");
    ::fcntl(d.latch, F_SETFL, ::fcntl(d.latch, F_GETFL) | O_NONBLOCK);
    // What was pending belonged to the old logger. An old latch left in the queue would be paired
    // with the new logger's first answer.
    d.latchAnswer.clear();
    d.latches.clear();
    d.lineBacklog.clear();
    d.applied = {0, 0, false, 0};
    d.chip = std::make_unique<detail::Cp210x>(part, d.config.usb);
}

// Pulls the plug and puts it back in: the logger is built anew and gets its flash and the state of
// its firmware back. Both are read after shutdown() and before reset() destroys the logger that
// holds them.
void UsbipServer::Impl::unplug(Device& d) {
    if (d.line >= 0) ::close(d.line);
    if (d.latch >= 0) ::close(d.latch);
    d.line = d.latch = -1;
    d.logger->shutdown();
    auto flash = d.logger->flash();
    const bool intact = d.logger->firmwareIntact();
    d.logger.reset();
    plugIn(d, std::move(flash), intact, true);
}

// The fixed 312-byte record of both handshake replies: 256 for the path, 32 for the bus id, 12 for
// three 32-bit numbers, 6 for three 16-bit numbers and 6 single bytes. The host reads it by
// position, so a resized field shifts everything behind it.
std::vector<std::uint8_t> UsbipServer::Impl::deviceRecord(const Device& d) const {
    std::vector<std::uint8_t> r;
    const std::string busid = UsbipServer::busid(d.index);
    putText(r, "/sys/devices/platform/kelvra-sim/usb1/" + busid, 256);
    putText(r, busid, kBusidSize);
    putBe32(r, kBusnum);
    // Device 0 gets number 2, since number 1 on a bus belongs to the root hub.
    putBe32(r, static_cast<std::uint32_t>(d.index + 2));
    putBe32(r, kSpeedFull);
    putBe16(r, d.config.usb.vid);
    putBe16(r, d.config.usb.pid);
    putBe16(r, 0x0100);
    r.insert(r.end(), {0x00, 0x00, 0x00, 0x01, 0x01, 0x01});
    return r;
}

// Handles one request at the front of c.in. False means stop: the request is incomplete or the
// connection is ending. Only a successful import returns true, and serveConnection() then goes on
// with urb() for bytes that came in behind it.
bool UsbipServer::Impl::handshake(Connection& c) {
    if (c.in.size() < 8) return false;
    const std::uint16_t version = be16(c.in.data());
    const std::uint16_t code = be16(c.in.data() + 2);
    std::vector<std::uint8_t> reply;
    if (code == kReqDevlist) {
        c.in.erase(c.in.begin(), c.in.begin() + 8);
        putBe16(reply, kVersion);
        putBe16(reply, kRepDevlist);
        putBe32(reply, 0);
        putBe32(reply, static_cast<std::uint32_t>(devices.size()));
        for (const auto& d : devices) {
            auto rec = deviceRecord(*d);
            reply.insert(reply.end(), rec.begin(), rec.end());
            // One interface for each device: class 0xFF, vendor specific, then subclass, protocol
            // and a padding byte. The import reply has no such entry.
            reply.insert(reply.end(), {0xFF, 0x00, 0x00, 0x00});
        }
        log(c.peer, "device list");
        c.out.insert(c.out.end(), reply.begin(), reply.end());
        // The list is the whole conversation: flush() sends it and then marks the connection dead.
        c.closing = true;
        return false;
    }
    if (code != kReqImport || version != kVersion) {
        log(c.peer, "closed: unknown request " + hexBytes({c.in.data(), 8}));
        c.dead = true;
        return false;
    }
    // Nothing has been taken from c.in so far, so a request still short of its 40 bytes is looked
    // at again from its start when more arrives.
    if (c.in.size() < 8 + kBusidSize) return false;
    std::string busid(reinterpret_cast<const char*>(c.in.data() + 8), kBusidSize);
    // Cuts at the first zero byte. A field without one keeps all 32 characters, since the string
    // has its own zero behind them.
    busid.resize(std::strlen(busid.c_str()));
    c.in.erase(c.in.begin(), c.in.begin() + 8 + kBusidSize);
    Device* found = nullptr;
    for (const auto& d : devices) {
        if (UsbipServer::busid(d->index) == busid) found = d.get();
    }
    putBe16(reply, kVersion);
    putBe16(reply, kRepImport);
    // A refusal ends after the status, 8 bytes in all; the device record follows only a status of
    // zero.
    if (found == nullptr || found->connection != nullptr) {
        putBe32(reply, found == nullptr ? kStatusNoDev : kStatusBusy);
        log(c.peer, "import " + busid + " refused: " + (found ? "in use" : "no such device"));
        c.out.insert(c.out.end(), reply.begin(), reply.end());
        c.closing = true;
        return false;
    }
    putBe32(reply, 0);
    auto rec = deviceRecord(*found);
    reply.insert(reply.end(), rec.begin(), rec.end());
    c.out.insert(c.out.end(), reply.begin(), reply.end());
    c.device = found;
    found->connection = &c;
    // Each import finds a chip just reset, and the record of sent and lost bytes starts anew with
    // it.
    found->chip->reset();
    found->sent.clear();
    found->lost = 0;
    found->losing = false;
    log(busid, "imported by " + c.peer + " (" + found->chip->info().name + ", logger COM" +
                   std::to_string(found->config.com) + ")");
    return true;
}

// Appends a reply to c.out, which flush() sends later: ten 32-bit fields and 8 zero bytes make the
// 48-byte header, then comes the data. `actual` is passed apart from the data because for an OUT
// transfer it counts the bytes taken while none go back.
void UsbipServer::Impl::retSubmit(Connection& c, std::uint32_t seqnum, std::int32_t status,
                                  std::uint32_t actual, std::span<const std::uint8_t> data) {
    putBe32(c.out, kRetSubmit);
    putBe32(c.out, seqnum);
    putBe32(c.out, 0);
    putBe32(c.out, 0);
    putBe32(c.out, 0);
    // A negative status goes out in two's complement, -1 as FF FF FF FF.
    putBe32(c.out, static_cast<std::uint32_t>(status));
    putBe32(c.out, actual);
    putBe32(c.out, 0);
    putBe32(c.out, 0);
    putBe32(c.out, 0);
    c.out.insert(c.out.end(), 8, 0);
    c.out.insert(c.out.end(), data.begin(), data.end());
}

// Handles a request on endpoint 0. The chip decides the outcome: data, a stall or a latch write. A
// latch write gets no reply here once it is sent; readLatch() replies when the logger has
// answered.
void UsbipServer::Impl::control(Connection& c, std::uint32_t seqnum,
                                std::span<const std::uint8_t, 8> setupBytes,
                                std::span<const std::uint8_t> payload, bool in) {
    Device& d = *c.device;
    const auto setup = detail::parseSetup(setupBytes);
    // Data beyond the length in the setup packet is cut off, and the count reported to the host is
    // taken after the cut: 10 bytes with a length of 4 report 4.
    if (!in && payload.size() > setup.length) payload = payload.first(setup.length);
    auto answer = d.chip->control(setup, in ? std::span<const std::uint8_t>{} : payload);
    const std::string who = UsbipServer::busid(d.index);
    const std::string request = "CTRL " + hexBytes(setupBytes, 8) + " " + answer.what;
    using Kind = detail::ControlAnswer::Kind;
    if (answer.kind == Kind::Latch) {
        char line[32];
        std::snprintf(line, sizeof line, "LATCH %x %x\n", answer.mask, answer.state);
        // MSG_NOSIGNAL turns a closed channel into an error return instead of a SIGPIPE, which
        // would end the process. A partial send counts as a failure too.
        if (d.latch < 0 || ::send(d.latch, line, std::strlen(line), MSG_NOSIGNAL) !=
                               static_cast<ssize_t>(std::strlen(line))) {
            log(who, request + " -> STALL (no bridge channel)");
            retSubmit(c, seqnum, detail::kStatusStall, 0, {});
            return;
        }
        // Queued only after the whole line was sent, so the queue has one entry for each answer to
        // expect.
        d.latches.push_back({seqnum, answer.mask, answer.state, false, request});
        return;
    }
    if (answer.kind == Kind::Stall) {
        log(who, request + " -> STALL");
        retSubmit(c, seqnum, detail::kStatusStall, 0, {});
        return;
    }
    if (in) {
        log(who, request + (answer.data.empty() ? "" : " -> " + hexBytes(answer.data)));
        retSubmit(c, seqnum, 0, static_cast<std::uint32_t>(answer.data.size()), answer.data);
    } else {
        log(who, request);
        retSubmit(c, seqnum, 0, static_cast<std::uint32_t>(payload.size()), {});
    }
}

// Passes one transfer on by its endpoint. Bulk transfers get no reply here: the chip keeps them,
// and pump() replies when the chip reports them complete.
void UsbipServer::Impl::submit(Connection& c, const std::uint8_t* h,
                               std::span<const std::uint8_t> payload) {
    Device& d = *c.device;
    const std::uint32_t seqnum = be32(h + 4);
    const bool in = be32(h + 12) == 1;
    const std::uint32_t ep = be32(h + 16);
    const std::uint32_t length = be32(h + 24);
    const std::uint32_t packets = be32(h + 32);
    const auto now = Clock::now();
    // Both 0 and 0xFFFFFFFF stand for a transfer that is not isochronous; other counts are
    // refused.
    if (packets != 0 && packets != 0xFFFFFFFF) {
        log(UsbipServer::busid(d.index),
            "isochronous URB on endpoint " + std::to_string(ep) + " -> STALL");
        retSubmit(c, seqnum, detail::kStatusStall, 0, {});
        return;
    }
    if (ep == 0) {
        control(c, seqnum, std::span<const std::uint8_t, 8>(h + 40, 8), payload, in);
    } else if (!in && ep == 1) {
        log(UsbipServer::busid(d.index),
            "BULK OUT " + std::to_string(payload.size()) + ": " + hexBytes(payload, 16));
        d.chip->submitOut(seqnum, {payload.begin(), payload.end()}, now);
    } else if (in && ep == (d.chip->info().inEndpoint & 0x0Fu)) {
        // The endpoint address in the chip's info may carry the direction bit, so the test above
        // masks it: 0x82 compares as 2.
        d.chip->submitIn(seqnum, length, now);
    } else {
        log(UsbipServer::busid(d.index),
            "URB to endpoint " + std::to_string(ep) + (in ? " IN" : " OUT") + " -> STALL");
        retSubmit(c, seqnum, detail::kStatusStall, 0, {});
    }
}

// Takes one whole command from the front of c.in and acts on it. False means that the next one is
// incomplete or the connection is now dead. Needs c.device to be set, which serveConnection()
// checks.
bool UsbipServer::Impl::urb(Connection& c) {
    if (c.in.size() < kHeaderSize) return false;
    const std::uint8_t* h = c.in.data();
    const std::uint32_t command = be32(h);
    if (command == kCmdSubmit) {
        const bool in = be32(h + 12) == 1;
        const std::uint32_t length = be32(h + 24);
        const std::uint32_t packets = be32(h + 32);
        // Checked before the sizes are used; otherwise a huge length would make the server gather
        // bytes in c.in for a message that may never be complete.
        if (length > kLargestTransfer || (packets != 0xFFFFFFFF && packets > 1024)) {
            log(c.peer, "closed: URB of " + std::to_string(length) + " bytes");
            c.dead = true;
            return false;
        }
        // Each isochronous packet adds a 16-byte descriptor behind the data. submit() refuses such
        // a transfer, yet its bytes must leave c.in, or the next header would be read from the
        // middle of them. An OUT of 64 bytes with 2 packets takes 48 + 64 + 32 = 144 bytes, of
        // which 112 are copied.
        const std::size_t isoSize =
            packets != 0 && packets != 0xFFFFFFFF ? std::size_t{packets} * 16 : 0;
        // For IN the length is the size of the host's buffer, and no data follows the command.
        const std::size_t dataSize = in ? 0 : length;
        if (c.in.size() < kHeaderSize + dataSize + isoSize) return false;
        // Copied before the erase, which moves other bytes to where `h` points.
        std::vector<std::uint8_t> message(c.in.begin(),
                                          c.in.begin() + static_cast<long>(kHeaderSize + dataSize));
        c.in.erase(c.in.begin(),
                   c.in.begin() + static_cast<long>(kHeaderSize + dataSize + isoSize));
        submit(c, message.data(),
               std::span<const std::uint8_t>(message.data() + kHeaderSize, dataSize));
        return true;
    }
    if (command == kCmdUnlink) {
        // `seqnum` names the unlink itself, `target` the transfer to cancel. Both are read before
        // the erase below.
        const std::uint32_t seqnum = be32(h + 4);
        const std::uint32_t target = be32(h + 20);
        c.in.erase(c.in.begin(), c.in.begin() + kHeaderSize);
        Device& d = *c.device;
        // A transfer the chip has finished goes out before the answer to its unlink: after the
        // answer the host has given the URB back and takes a late RET_SUBMIT for a broken link.
        pump(d, Clock::now());
        bool found = d.chip->unlink(target);
        // A latch write is only marked: readLatch() still tells the chip its outcome and then
        // leaves out the reply.
        for (auto& l : d.latches) {
            if (l.seqnum == target && !l.unlinked) found = l.unlinked = true;
        }
        log(UsbipServer::busid(d.index),
            "UNLINK " + std::to_string(target) + (found ? " (was waiting)" : " (had finished)"));
        putBe32(c.out, kRetUnlink);
        putBe32(c.out, seqnum);
        putBe32(c.out, 0);
        putBe32(c.out, 0);
        putBe32(c.out, 0);
        // Zero tells the host that nothing was left to cancel.
        putBe32(c.out, static_cast<std::uint32_t>(found ? detail::kStatusUnlinked : 0));
        // Six 32-bit fields and these 24 zeros make the 48-byte header.
        c.out.insert(c.out.end(), 24, 0);
        return true;
    }
    log(c.peer, "closed: unknown command " + std::to_string(command));
    c.dead = true;
    return false;
}

// Reads until the socket is empty, then handles as many whole messages as have come. One message
// may arrive over several rounds, or several in one; what is incomplete waits in c.in.
void UsbipServer::Impl::serveConnection(Connection& c) {
    std::uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.in.insert(c.in.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        c.dead = true;  // closed by the host (usbip detach) or broken
        break;
    }
    while (!c.dead && !c.closing) {
        const bool progress = c.device == nullptr ? handshake(c) : urb(c);
        if (!progress) break;
    }
}

// The terminal is read even when nobody has imported the device; unread bytes would make poll()
// return at once in every round.
void UsbipServer::Impl::readLine(Device& d) {
    std::uint8_t chunk[kLineChunk];
    const auto now = Clock::now();
    for (;;) {
        const ssize_t n = ::read(d.line, chunk, sizeof chunk);
        if (n <= 0) break;
        // Unplugged, the bridge is unpowered: what the logger sends goes nowhere.
        if (d.connection != nullptr)
            d.chip->fromLogger(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)),
                               now);
    }
}

// Finishes latch writes in the order they were sent. Text behind the last newline waits in
// latchAnswer for the rest of its line.
void UsbipServer::Impl::readLatch(Device& d) {
    char chunk[256];
    for (;;) {
        const ssize_t n = ::recv(d.latch, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        d.latchAnswer.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t eol;
    while ((eol = d.latchAnswer.find('\n')) != std::string::npos) {
        const std::string answer = d.latchAnswer.substr(0, eol);
        d.latchAnswer.erase(0, eol + 1);
        // An answer with no latch write waiting is dropped.
        if (d.latches.empty()) continue;
        const PendingLatch l = d.latches.front();
        d.latches.pop_front();
        const bool ok = answer.rfind("OK", 0) == 0;
        // The chip is told even when the host has unlinked the request, because the line had
        // already gone to the logger.
        d.chip->latchDone(l.mask, l.state, ok);
        const std::string who = UsbipServer::busid(d.index);
        log(who,
            l.what + (ok ? "" : " -> STALL (" + answer + ")") + (l.unlinked ? " (unlinked)" : ""));
        if (!l.unlinked && d.connection != nullptr)
            retSubmit(*d.connection, l.seqnum, ok ? 0 : detail::kStatusStall, 0, {});
    }
}

// Brings the chip up to `now` and moves what that yields: bytes to the terminal, a changed
// framing, losses, and completions to the host. It runs for each device in every round and once
// more before an unlink, so it often finds nothing to do.
void UsbipServer::Impl::pump(Device& d, Clock::time_point now) {
    auto& chip = *d.chip;
    chip.advance(now);
    const std::string who = UsbipServer::busid(d.index);
    for (auto& frame : chip.takeToLogger()) {
        log(who, "UART to logger " + std::to_string(frame.baud) + " Bd " + frame.framing + " " +
                     std::to_string(frame.bytes.size()) + ": " + hexBytes(frame.bytes, 16));
        // The bytes are copied before the frame may be moved into `sent`, which takes them away
        // from it.
        d.lineBacklog.insert(d.lineBacklog.end(), frame.bytes.begin(), frame.bytes.end());
        if (!d.sent.empty() && d.sent.back().baud == frame.baud &&
            d.sent.back().framing == frame.framing) {
            d.sent.back().bytes.insert(d.sent.back().bytes.end(), frame.bytes.begin(),
                                       frame.bytes.end());
        } else {
            d.sent.push_back(std::move(frame));
        }
    }
    // The logger hears at its own speed what the chip sends within a UART's tolerance of it.
    const detail::LineFraming want{detail::receivedBaud(chip.baud()), chip.dataBits(),
                                   chip.parity(), chip.stopBits()};
    if (want.baud != d.applied.baud || want.dataBits != d.applied.dataBits ||
        want.parity != d.applied.parity || want.stopBits != d.applied.stopBits) {
        // Noted only on success, so a failed setting is tried again at the next pump(). It comes
        // before the write below, so that the bytes waiting are written with the new framing in
        // place.
        if (detail::setLineFraming(d.line, want)) d.applied = want;
    }
    // What the terminal does not take stays in order; run() then polls for POLLOUT as well, which
    // brings the next pump().
    while (!d.lineBacklog.empty()) {
        const ssize_t n = ::write(d.line, d.lineBacklog.data(), d.lineBacklog.size());
        if (n <= 0) break;
        d.lineBacklog.erase(d.lineBacklog.begin(), d.lineBacklog.begin() + n);
    }
    const std::uint64_t lost = chip.takeLost();
    d.lost += lost;
    if (lost > 0) {
        // Losses add up over a run: two pumps that lose 100 and 50 bytes give one line at the
        // start and, once the FIFO has room, one that reports 150.
        d.lossRun += lost;
        if (!d.losing) log(who, "receive FIFO full: the chip drops what the logger sends");
        d.losing = true;
    } else if (d.losing && chip.rxFill() < chip.info().rxFifo) {
        log(who, "receive FIFO takes bytes again; " + std::to_string(d.lossRun) + " bytes lost");
        d.losing = false;
        d.lossRun = 0;
    }
    // With no importer there is nobody to reply to; the completions are still taken out so that
    // they do not gather in the chip.
    if (d.connection == nullptr) {
        chip.takeCompletions();
        return;
    }
    for (const auto& c : chip.takeCompletions()) {
        if (c.in) log(who, "BULK IN " + std::to_string(c.actual) + ": " + hexBytes(c.data, 16));
        retSubmit(*d.connection, c.seqnum, c.status, c.actual, c.data);
    }
}

// Sends as much as the socket takes. The rest stays in c.out, and run() polls for POLLOUT as long
// as there is any.
void UsbipServer::Impl::flush(Connection& c) {
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        c.dead = true;
        return;
    }
    // Reached only with c.out empty, so the last reply is not cut short.
    if (c.closing) c.dead = true;
}

// The thread's loop. The timer slack of 1 ns lets poll() wake close to its timeout, where Linux by
// default may delay it by 50 microseconds.
void UsbipServer::Impl::run() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<pollfd> fds;
    while (!stopping) {
        int timeout = -1;
        {
            // This lock ends before poll(), so the public methods are not held up while the thread
            // sleeps. The list goes by position: wake pipe, listener, connections, then line and
            // latch of each device. The code after poll() walks it in the same order.
            std::lock_guard lock(mutex);
            fds.clear();
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listener, POLLIN, 0});
            // POLLOUT only with something to send: an idle socket is nearly always writable, and
            // poll() would return at once every time.
            for (const auto& c : connections)
                fds.push_back(
                    {c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            const auto now = Clock::now();
            std::optional<Clock::time_point> next;
            for (const auto& d : devices) {
                fds.push_back(
                    {d->line,
                     static_cast<short>(d->lineBacklog.empty() ? POLLIN : POLLIN | POLLOUT), 0});
                fds.push_back({d->latch, POLLIN, 0});
                // Keeps the earliest event of all chips. With none, the timeout stays -1 and only
                // a descriptor ends the wait.
                if (auto e = d->chip->nextEvent()) next = next ? std::min(*next, *e) : *e;
            }
            if (next) {
                // At least 1 ms, and rounded up because poll() counts whole milliseconds: an event
                // 2.3 ms away waits 3 ms, an overdue one 1 ms. Rounding down would wake the thread
                // before the event is due.
                const auto wait = std::max<Clock::duration>(*next - now, kUartStep);
                timeout =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (stopping) break;
        std::lock_guard lock(mutex);
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(wake[0], drain, sizeof drain) > 0) {}
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                // Replies are often small and the host waits for them; without TCP_NODELAY one
                // could be held back until the previous one is acknowledged.
                int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                char ip[INET_ADDRSTRLEN] = "?";
                ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
                c->peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
                connections.push_back(std::move(c));
            }
        }
        // Descriptors of this round in the order they were listed; new connections wait a round.
        std::size_t at = 2;
        // The number of connections when the list was made. Their indices still fit, since new
        // ones go to the end and none is removed before the round is over.
        const std::size_t listed = fds.size() - 2 * devices.size() - 2;
        for (std::size_t i = 0; i < listed; ++i, ++at) {
            if (fds[at].revents & (POLLIN | POLLHUP | POLLERR)) serveConnection(*connections[i]);
        }
        for (auto& d : devices) {
            if (fds[at++].revents & (POLLIN | POLLHUP)) readLine(*d);
            if (fds[at++].revents & (POLLIN | POLLHUP)) readLatch(*d);
        }
        // Pumped after all input is read and whether or not there was any, since the chips also
        // have work that falls due by time.
        const auto now = Clock::now();
        for (auto& d : devices) pump(*d, now);
        for (auto& c : connections) {
            if (!c->dead) flush(*c);
        }
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = **it;
            if (!c.dead) {
                ++it;
                continue;
            }
            if (c.device != nullptr) {
                Device& d = *c.device;
                // Cleared before the new plug-in, so that the device no longer points to the
                // connection that is about to be destroyed.
                d.connection = nullptr;
                log(UsbipServer::busid(d.index),
                    "detached (connection closed); plugged in again with its flash kept");
                // An exception leaving the thread's function would end the process; logged here,
                // it leaves the other devices running.
                try {
                    unplug(d);
                } catch (const std::exception& e) {
                    log(UsbipServer::busid(d.index),
                        std::string("cannot plug in again: ") + e.what());
                }
            }
            ::close(c.fd);
            it = connections.erase(it);
        }
    }
}

// Everything is set up before the thread starts, which is why nothing here takes the mutex. A
// client that connects early waits in the listener's queue until run() accepts it.
UsbipServer::UsbipServer(const std::vector<LoggerConfig>& loggers, const UsbipOptions& options)
    : m_impl(std::make_unique<Impl>()) {
    Impl& s = *m_impl;
    s.options = options;
    s.part = options.part;
    if (!options.logFile.empty()) {
        s.logFile.open(options.logFile, std::ios::out | std::ios::app);
        if (!s.logFile) throw std::runtime_error("cannot write " + options.logFile);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + options.host);
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    socklen_t len = sizeof addr;
    if (s.listener < 0 || ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.listener, 16) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const std::string why = std::strerror(errno);
        if (s.listener >= 0) ::close(s.listener);
        throw std::runtime_error("cannot listen on " + options.host + ":" +
                                 std::to_string(options.port) + ": " + why);
    }
    // With options.port 0 the system picks a free port, and this is the one it chose.
    s.port = ntohs(addr.sin_port);
    if (::pipe2(s.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(s.listener);
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    for (std::size_t i = 0; i < loggers.size(); ++i) {
        auto d = std::make_unique<Device>();
        d->index = i;
        d->config = loggers[i];
        d->config.terminal = -1;
        s.plugIn(*d, {}, false, false);
        s.devices.push_back(std::move(d));
    }
    s.log("server", std::string("listening on ") + options.host + ":" + std::to_string(s.port) +
                        " as " + detail::partInfo(s.part).name);
    // The last step: from here on the devices are shared with the thread.
    s.thread = std::thread([&s] { s.run(); });
}

// The order counts: the flag, then the byte that ends poll(), then the join. Descriptors are
// closed only after the join, since the thread uses them until it ends.
UsbipServer::~UsbipServer() {
    Impl& s = *m_impl;
    s.stopping = true;
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(s.wake[1], &byte, 1);
    if (s.thread.joinable()) s.thread.join();
    for (auto& c : s.connections) ::close(c->fd);
    for (auto& d : s.devices) {
        if (d->line >= 0) ::close(d->line);
        if (d->latch >= 0) ::close(d->latch);
        d->logger->shutdown();
    }
    ::close(s.listener);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

std::uint16_t UsbipServer::port() const { return m_impl->port; }

// Needs no lock, as the list of devices does not change after the constructor.
std::size_t UsbipServer::deviceCount() const { return m_impl->devices.size(); }

// Counts from 1: index 0 is "1-1". handshake() compares the host's text with this, so both sides
// must keep the same form.
std::string UsbipServer::busid(std::size_t index) { return "1-" + std::to_string(index + 1); }

Logger& UsbipServer::logger(std::size_t index) {
    std::lock_guard lock(m_impl->mutex);
    return *m_impl->devices.at(index)->logger;
}

// Returns a copy made under the lock, since the thread goes on appending. at() throws for an index
// out of range.
std::vector<UartFrame> UsbipServer::sentToLogger(std::size_t index) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devices.at(index)->sent;
}

std::uint64_t UsbipServer::lostBytes(std::size_t index) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devices.at(index)->lost;
}

bool UsbipServer::attached(std::size_t index) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devices.at(index)->connection != nullptr;
}

std::vector<std::string> UsbipServer::log() const {
    std::lock_guard lock(m_impl->mutex);
    return {m_impl->logLines.begin(), m_impl->logLines.end()};
}

// Exact lower-case names only: "CP2104" gives nullopt.
std::optional<BridgePart> parseBridgePart(std::string_view name) {
    if (name == "cp2103") return BridgePart::Cp2103;
    if (name == "cp2104") return BridgePart::Cp2104;
    if (name == "cp2102n") return BridgePart::Cp2102n;
    return std::nullopt;
}

const char* bridgePartName(BridgePart part) { return detail::partInfo(part).name; }

}  // namespace kelvra::sim
