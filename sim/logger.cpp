// One simulated logger's service thread: line, control channel, transcript and faults.
#include "sim/logger.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace kelvra::sim::detail {

namespace {

// A paced answer leaves the device in pieces of this size, each at its wire time.
constexpr std::size_t kPacedPiece = 64;
// A line nobody reads: give up writing after this long without progress.
constexpr std::chrono::milliseconds kStuckWriteLimit{2000};
// Longest single wait in writeLine() before it looks at stopping_ and the stuck limit again.
constexpr std::chrono::milliseconds kStuckWriteStep{50};
constexpr std::size_t kReadChunk = 4096 + 1;  // packet mode: one status byte, then data
// Latch sequences under pins 0 and 1.
constexpr std::uint16_t kModePins = 0x03;
// Pin states after three successive latch writes, oldest first, with the other pins masked out.
constexpr std::array<std::uint16_t, 3> kEntrySequence{{0x00, 0x02, 0x03}};
constexpr std::array<std::uint16_t, 2> kLeaveSequence{{0x02, 0x00}};

// The size test comes first because the iterator arithmetic would otherwise step before the start
// of a short history.
bool endsWith(const std::vector<std::uint16_t>& history, std::span<const std::uint16_t> tail) {
    return history.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), history.end() - static_cast<long>(tail.size()));
}

}  // namespace

// What the device models talk through; sends go at the speed the device uses right now.
class SimLogger::Link final : public DeviceLink {
public:
    // A null `boot` means the application is talking: the configured link speed and one stop bit
    // apply instead of the bootloader's speed and two.
    Link(SimLogger& logger, const Bootloader* boot) : logger_(logger), boot_(boot) {}
    void send(std::span<const std::uint8_t> bytes) override {
        logger_.deviceSend(bytes, baud(), stopBits());
    }
    void busy(std::chrono::microseconds time) override { logger_.deviceBusy(time); }

private:
    // Asked anew on each send, so a speed change in the bootloader holds from its next send.
    std::uint32_t baud() const { return boot_ ? boot_->baud() : logger_.config_.linkBaud; }
    int stopBits() const { return boot_ ? 2 : 1; }
    SimLogger& logger_;
    const Bootloader* boot_;
};

SimLogger::SimLogger(const LoggerConfig& config, bool silent)
    : config_(config), silent_(silent), boot_(config.flashSize), app_(config) {
    if (config.startTorn) boot_.tear();
    pty_ = config.terminal >= 0 ? adoptPty(config.terminal) : openPty();
    try {
        // The destructor does not run when a constructor throws, so the catch block releases what
        // was opened so far.
        control_ = listenOnLoopback();
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
    } catch (...) {
        if (control_.fd >= 0) ::close(control_.fd);
        closePty(pty_);
        throw;
    }
    // Started last, since run() uses the line, the control listener and the wake pipe at once.
    thread_ = std::thread([this] { run(); });
}

SimLogger::~SimLogger() { shutdown(); }

void SimLogger::shutdown() {
    // The destructor calls this again after an explicit shutdown; without the guard the
    // descriptors would be closed twice.
    if (shutDown_) return;
    shutDown_ = true;
    // Set before the wake byte, so that the poll it ends finds the flag. The join has to precede
    // the closes below, as the thread still uses those descriptors.
    stopping_ = true;
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    for (auto& [fd, partial] : controlClients_) ::close(fd);
    controlClients_.clear();
    ::close(control_.fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
    closePty(pty_);
}

void SimLogger::run() {
    // A paced logger sleeps until each piece's wire time; the default timer slack (50 us) would
    // make every such sleep late, and a real device is not.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<pollfd> fds;
    std::vector<std::uint8_t> buffer(kReadChunk);
    while (!stopping_) {
        // Rebuilt each round because clients come and go. Slots 0, 1 and 2 are the wake pipe, the
        // line and the control listener; clients start at 3.
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({pty_.master, POLLIN, 0});
        fds.push_back({control_.fd, POLLIN, 0});
        for (const auto& [fd, partial] : controlClients_) fds.push_back({fd, POLLIN, 0});
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (readyAt_) {
                // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin
                // until the deadline. An overdue deadline is clamped to 0, since a negative
                // timeout makes poll wait forever.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*readyAt_ - Clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
        }
        // Bytes waiting in the bridge FIFO raise no poll event when the host reads, so the loop
        // has to come round by itself.
        if (bridge_.holding() && (timeout < 0 || timeout > BridgeFifo::kServiceStep.count())) {
            timeout = static_cast<int>(BridgeFifo::kServiceStep.count());
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (stopping_) break;
        bridge_.service(pty_.master, pty_.slave, kStuckWriteLimit);
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(wake_[0], drain, sizeof drain) > 0) {}
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(pty_.master, buffer.data(), buffer.size());
            if (n > 0) {
                const HostRead got = takeHostRead(buffer.data(), static_cast<std::size_t>(n));
                if (got.dataLength > 0) {
                    const auto heard = throughLine(std::span<const std::uint8_t>(
                        buffer.data() + got.dataOffset, got.dataLength));
                    // Line faults may have dropped all of the bytes.
                    if (!heard.empty()) onHostBytes(heard.data(), heard.size());
                }
                // The application firmware drops a half-received frame when the host flushes;
                // the bootloader only knows its gap limit, like the real one.
                if (got.flushed && mode() == Mode::Application) app_.resetFraming();
            }
        }
        if (fds[2].revents & POLLIN) acceptControlClients(control_.fd, controlClients_);
        // Walks the polled list and not controlClients_: a client accepted just above has no poll
        // result until the next round.
        for (std::size_t i = 3; i < fds.size(); ++i) {
            // Tests for any event, so hang-ups and errors reach the handler as well as data.
            if (fds[i].revents != 0) serveControlClient(fds[i].fd);
        }
        std::lock_guard lock(mutex_);
        // Looked up again under the lock, because a latch request served above may have set or
        // cancelled the deadline.
        if (readyAt_ && Clock::now() >= *readyAt_) {
            readyAt_.reset();
            Link link(*this, &boot_);
            boot_.sendReady(link);
        }
    }
}

void SimLogger::serveControlClient(int fd) {
    // The qualified name picks the free function; unqualified, the call would find this member.
    // Latch requests come back through the callback on the same thread.
    detail::serveControlClient(fd, controlClients_,
                               [this](const LatchRequest& request) { return onLatch(request); });
}

std::string SimLogger::onLatch(const LatchRequest& request) {
    std::lock_guard lock(mutex_);
    // A write that is made to fail still uses up its index, but changes no pin and is not
    // recorded.
    const int index = latchWrites_++;
    if (boot_.faults().failLatchWrite == index) return "ERR latch write failed";
    // Only masked pins change: pins 0x0003 with mask 0x0002 and word 0x0000 become 0x0001.
    pins_ = static_cast<std::uint16_t>((pins_ & ~request.mask) | (request.word & request.mask));
    TranscriptEntry entry{};
    entry.kind = TranscriptEntry::Kind::Latch;
    entry.mask = request.mask;
    entry.word = request.word;
    entry.at = Clock::now();
    // Takes transcriptMutex_ while mutex_ is held. Nothing here takes them the other way round;
    // keep it so, or the two can deadlock.
    record(std::move(entry));
    if (silent_) return "OK";
    // Each successful write adds a state, even if the pins did not move: 0, 2, 2, 3 ends in 2, 2,
    // 3 and does not enter the bootloader.
    pinHistory_.push_back(pins_ & kModePins);
    if (pinHistory_.size() > kEntrySequence.size()) pinHistory_.erase(pinHistory_.begin());
    // Checked in either mode, so repeating the sequence restarts a running bootloader. The ready
    // message is only scheduled here; run() sends it once readyAt_ has passed.
    if (endsWith(pinHistory_, kEntrySequence)) {
        mode_ = Mode::Bootloader;
        boot_.start();
        pendingEcho_.clear();
        readyAt_ = Clock::now() + kBootStartDelay;
        app_.resetFraming();
    } else if (mode_ == Mode::Bootloader && endsWith(pinHistory_, kLeaveSequence)) {
        mode_ = Mode::Application;
        // Cancels a ready message still due, which would otherwise go out after the bootloader was
        // left.
        readyAt_.reset();
        app_.resetFraming();
    }
    return "OK";
}

void SimLogger::onHostBytes(const std::uint8_t* bytes, std::size_t count) {
    const auto now = Clock::now();
    client_ = readClientFraming(pty_.master);
    // Bytes start on the wire when it is free, or now if it has been idle.
    if (config_.paced) wireFreeAt_ = std::max(wireFreeAt_, now);
    const auto hostEntry = [&](std::size_t from, std::size_t to, bool garbled) {
        TranscriptEntry entry{};
        entry.kind = TranscriptEntry::Kind::HostToDevice;
        entry.bytes.assign(bytes + from, bytes + to);
        entry.baud = client_.baud;
        entry.garbled = garbled;
        entry.at = config_.paced ? wireFreeAt_ : now;
        record(std::move(entry));
    };
    const auto perByte = byteTime(client_);
    if (silent_) {
        hostEntry(0, count, false);
        return;
    }

    // The bootloader path keeps this lock to the end. The application paths release it before
    // recording or sleeping, so callers of mode() or flash() don't wait out the wire time.
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::Application && !applicationRuns()) {
        // Nothing runs behind the line: the bytes go unheard.
        lock.unlock();
        hostEntry(0, count, garbledBetween(client_, config_.linkBaud));
        return;
    }
    if (mode_ == Mode::Application) {
        lock.unlock();
        const bool garbled = garbledBetween(client_, config_.linkBaud);
        hostEntry(0, count, garbled);
        std::vector<std::uint8_t> heard(bytes, bytes + count);
        if (garbled) std::ranges::transform(heard, heard.begin(), garble);
        if (config_.paced) {
            wireFreeAt_ += perByte * static_cast<long>(count);
            // The application gets the bytes once the last of them would have arrived.
            std::this_thread::sleep_until(wireFreeAt_);
        }
        Link link(*this, nullptr);
        app_.receive(heard, link);
        return;
    }

    // Bootloader on the single-wire line: the host hears its own bytes back (unchanged: the echo
    // is its own signal), the bootloader hears them at its speed.
    Link link(*this, &boot_);
    for (std::size_t i = 0; i < count; ++i) {
        // Decided per byte, since receiving one may change the bootloader's speed for the next.
        const bool garbled = garbledBetween(client_, boot_.baud());
        // A transcript entry carries a single garbled flag, so a change closes the current run and
        // the next byte opens another.
        if (hostRun_ && hostRun_->garbled != garbled) flushHostRun();
        if (!hostRun_) {
            hostRun_.emplace();
            hostRun_->kind = TranscriptEntry::Kind::HostToDevice;
            hostRun_->baud = client_.baud;
            hostRun_->garbled = garbled;
            hostRun_->at = config_.paced ? wireFreeAt_ : now;
        }
        hostRun_->bytes.push_back(bytes[i]);
        if (config_.paced) wireFreeAt_ += perByte;
        // A byte the bootloader does not hear stays in the transcript but is neither echoed nor
        // passed on.
        if (!boot_.hear()) continue;
        // Queued before receive(): an answer sent from there goes through deviceSend(), which
        // flushes the echo first, so the host reads its own byte ahead of the answer.
        pendingEcho_.push_back(bytes[i]);
        echoDueAt_ = wireFreeAt_;
        boot_.receive(garbled ? garble(bytes[i]) : bytes[i], config_.paced ? wireFreeAt_ : now,
                      link);
    }
    // Covers bytes that drew no answer; otherwise deviceSend() has already flushed them.
    flushHostRun();
    flushEcho();
}

void SimLogger::flushHostRun() {
    if (!hostRun_) return;
    record(std::move(*hostRun_));
    // Moving the entry out leaves the optional engaged, so it needs the reset for the next byte to
    // open a new run.
    hostRun_.reset();
}

void SimLogger::flushEcho() {
    if (pendingEcho_.empty()) return;
    // The whole echo goes out together, once its last byte's wire time is over.
    if (config_.paced) std::this_thread::sleep_until(echoDueAt_);
    writeLine(pendingEcho_);
    pendingEcho_.clear();
}

// Runs with mutex_ held when the bootloader sends, so nothing called from here may lock it;
// mode(), for one, would deadlock.
void SimLogger::deviceSend(std::span<const std::uint8_t> bytes, std::uint32_t baud, int stopBits) {
    flushHostRun();
    flushEcho();
    const LineFraming client = readClientFraming(pty_.master);
    const bool garbled = garbledBetween(client, baud);
    if (config_.paced) wireFreeAt_ = std::max(wireFreeAt_, Clock::now());
    TranscriptEntry entry{};
    entry.kind = TranscriptEntry::Kind::DeviceToHost;
    // The transcript keeps the bytes as the device sent them, with corruption shown only by the
    // flag. Line faults come later, in writeLine(), and leave no trace here.
    entry.bytes.assign(bytes.begin(), bytes.end());
    // This is the client's speed, as in host entries, not the device's.
    entry.baud = client.baud;
    entry.garbled = garbled;
    entry.at = config_.paced ? wireFreeAt_ : Clock::now();
    record(std::move(entry));

    std::vector<std::uint8_t> wire(bytes.begin(), bytes.end());
    if (garbled) std::ranges::transform(wire, wire.begin(), garble);
    if (!config_.paced) {
        writeLine(wire);
        return;
    }
    // Timed at the device's own speed, whatever the client has set. At 115200 baud with two stop
    // bits a byte takes 11 bits or 95'486 ns, so a piece of 64 takes about 6.1 ms.
    const auto perByte = byteTime(LineFraming{baud, 8, false, stopBits});
    for (std::size_t at = 0; at < wire.size() && !stopping_; at += kPacedPiece) {
        const std::size_t n = std::min(kPacedPiece, wire.size() - at);
        wireFreeAt_ += perByte * static_cast<long>(n);
        std::this_thread::sleep_until(wireFreeAt_);
        writeLine(std::span(wire).subspan(at, n));
    }
}

void SimLogger::deviceBusy(std::chrono::microseconds time) {
    if (!config_.paced) return;
    // Doesn't sleep, only moves the schedule on, so the delay shows in whatever uses the wire
    // next.
    wireFreeAt_ = std::max(wireFreeAt_, Clock::now()) + time;
}

void SimLogger::writeLine(std::span<const std::uint8_t> sent) {
    const std::vector<std::uint8_t> wire = throughLine(sent);
    std::span<const std::uint8_t> bytes(wire);
    if (config_.bridgeFifo) {
        // The bridge's UART runs at the speed the host set.
        bridge_.deliver(pty_.master, pty_.slave, bytes, byteTime(readClientFraming(pty_.master)),
                        stopping_);
        return;
    }
    auto lastProgress = Clock::now();
    while (!bytes.empty() && !stopping_) {
        const ssize_t n = ::write(pty_.master, bytes.data(), bytes.size());
        if (n > 0) {
            // The master may take only part; the rest goes round again, and any progress restarts
            // the stuck limit.
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            lastProgress = Clock::now();
            continue;
        }
        // A full terminal or an interrupted call is worth another try; on other errors the
        // remaining bytes are dropped.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (Clock::now() - lastProgress > kStuckWriteLimit) return;
        pollfd pfd{pty_.master, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(kStuckWriteStep.count()));
    }
}

void SimLogger::record(TranscriptEntry entry) {
    std::lock_guard lock(transcriptMutex_);
    transcript_.push_back(std::move(entry));
}

// Locks mutex_, which is not recursive, so code already holding it has to read mode_ directly.
Mode SimLogger::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

bool SimLogger::rewriteMode() const { return app_.rewriteMode(); }

void SimLogger::restoreFlash(std::vector<std::uint8_t> flash, bool intact) {
    std::lock_guard lock(mutex_);
    boot_.setFlash(std::move(flash), intact);
}

// Unless the configuration asks for torn firmware to matter, the application runs whatever state
// the flash is in.
bool SimLogger::applicationRuns() const { return !config_.tornFirmware || boot_.intact(); }

bool SimLogger::firmwareIntact() const {
    std::lock_guard lock(mutex_);
    return boot_.intact();
}

std::vector<std::uint8_t> SimLogger::flash() const {
    std::lock_guard lock(mutex_);
    return boot_.flash();
}

std::vector<TranscriptEntry> SimLogger::transcript() const {
    std::lock_guard lock(transcriptMutex_);
    return transcript_;
}

void SimLogger::clearTranscript() {
    std::lock_guard lock(transcriptMutex_);
    transcript_.clear();
}

void SimLogger::setBootFaults(const BootFaults& faults) {
    std::lock_guard lock(mutex_);
    boot_.setFaults(faults);
    // Restarts the count, so index 0 in the new faults means the first latch write after this
    // call.
    latchWrites_ = 0;
}

void SimLogger::setAnswerFaults(std::vector<AnswerFault> faults) {
    app_.setAnswerFaults(std::move(faults));
}

void SimLogger::setDownloadFaults(const DownloadFaults& faults) { app_.setDownloadFaults(faults); }

void SimLogger::setLineFaults(const LineFaults& faults) {
    std::lock_guard lock(lineFaultsMutex_);
    lineFaults_ = faults;
    // Reseeding makes a run repeatable: the same seed and the same bytes in the same order meet
    // the same faults.
    lineRandom_.seed(faults.seed);
    lineFaulty_ = faults.dropPpm || faults.corruptPpm || faults.duplicatePpm || faults.delayPpm;
}

std::vector<std::uint8_t> SimLogger::throughLine(std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(lineFaultsMutex_);
    // Without faults the bytes pass unchanged and no random numbers are drawn.
    if (!lineFaulty_) return {bytes.begin(), bytes.end()};
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + 4);
    // Draws 0 to 999999 and compares with less-than, so a rate of 0 never strikes, 1'000'000
    // always does and 5'000 hits about one byte in 200.
    std::uniform_int_distribution<std::uint32_t> ppm(0, 999999);
    std::chrono::milliseconds hold{0};
    for (std::uint8_t b : bytes) {
        if (ppm(lineRandom_) < lineFaults_.dropPpm) continue;
        if (ppm(lineRandom_) < lineFaults_.corruptPpm) {
            // Flips exactly one bit: 0x41 with bit 3 chosen becomes 0x49.
            b = static_cast<std::uint8_t>(b ^ (1u << (lineRandom_() % 8)));
        }
        out.push_back(b);
        if (ppm(lineRandom_) < lineFaults_.duplicatePpm) out.push_back(b);
        // Delays add up over the chunk and are slept once: three hits of 10 ms hold all of its
        // bytes for 30 ms.
        if (ppm(lineRandom_) < lineFaults_.delayPpm) hold += lineFaults_.delay;
    }
    // Released before the sleep, so setLineFaults() need not wait for a stalled line.
    lock.unlock();
    // Held back bytes: the line thread waits, as a stalled bridge would.
    if (hold.count() > 0 && !stopping_) std::this_thread::sleep_for(hold);
    return out;
}

// Calls that only concern app_ skip mutex_, as it does its own locking.
void SimLogger::setRecording(bool on) { app_.setRecording(on); }

bool SimLogger::recording() const { return app_.recording(); }

std::vector<std::uint8_t> SimLogger::settingsTable() const { return app_.settingsTable(); }

std::vector<std::uint8_t> SimLogger::recordedData() const { return app_.recordedData(); }

// In application mode this is the configured link speed, even when nothing runs behind the line.
std::uint32_t SimLogger::deviceBaud() const {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::Bootloader ? boot_.baud() : config_.linkBaud;
}

std::uint16_t SimLogger::latchPins() const {
    std::lock_guard lock(mutex_);
    return pins_;
}

}  // namespace kelvra::sim::detail
