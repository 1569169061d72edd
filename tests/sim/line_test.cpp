// A simulated logger over its real pseudo-terminal and control channel: latch sequences, the
// ready byte, the echoing single-wire line, speeds, the bootloader commands, faults that show on
// the line, pacing and the transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/sim/sim_client.h"

namespace kelvra::sim::testing {
namespace {

// Runs a simulated logger over its pseudo-terminal, with the latch pins set through the control
// channel. The Line fixture adds one logger and opens its port at 9600 Bd; enter brings up the
// bootloader, enterFast moves both sides to 115200 Bd, and exchange and block send frames and
// compare the answers. Tests look at what the client reads and at the logger's mode, flash and
// transcript. Client and device speeds are separate and must agree for bytes to be understood, so
// the order of setSpeed and the frames around it matters.
constexpr int kCom = 4;
constexpr std::size_t kFlash = 16 * 1024;

using Kind = TranscriptEntry::Kind;

// The step 31 is odd, so all 256 byte values occur once before the sequence repeats; seed 3 starts
// 3, 34, 65.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return out;
}

class Line : public ::testing::Test {
protected:
    // The logger must be added here, before client_ is initialised, because the client opens the
    // port that this call creates.
    explicit Line(bool paced = false) : logger_(&bus_.addLogger(config(paced))) {}

    static LoggerConfig config(bool paced) {
        LoggerConfig c;
        c.com = kCom;
        c.flashSize = kFlash;
        c.paced = paced;
        return c;
    }

    // Entry sequence and ready byte with the client at 9600 Bd.
    void enter() {
        enterBootloader(bus_, kCom);
        ASSERT_EQ(client_.read(1), Bytes{0x00});
    }
    // Reset synchronisation, baud change, reopened at 115200 Bd, synchronised again.
    void enterFast() {
        enter();
        client_.send(kResetFrame);
        ASSERT_EQ(client_.read(5), kAck1);
        // This frame gets an echo but no answer, so there is no status to wait for before the
        // client changes speed.
        client_.send(kBaudSetFrame);
        client_.setSpeed(115200);
        // The second synchronisation proves that both sides now run at the new speed.
        client_.send(kResetFrame);
        ASSERT_EQ(client_.read(5), kAck1);
    }
    // Sends a frame, expects its echo, then `answer`.
    void exchange(const Bytes& request, const Bytes& answer) {
        client_.send(request);
        EXPECT_EQ(client_.read(answer.size()), answer);
    }
    // Waits for the status of each frame before sending the next, and compares them all at once at
    // the end, so a failure shows the full list of answers.
    void block(std::uint8_t code, std::uint32_t start, const Bytes& data, const Bytes& statuses) {
        exchange(rangeCommand(code, start, start + static_cast<std::uint32_t>(data.size()) - 1),
                 kAck1);
        Bytes got;
        for (std::size_t at = 0; at < data.size(); at += 256) {
            const Bytes part(data.begin() + static_cast<long>(at),
                             data.begin() + static_cast<long>(at + 256));
            client_.send(frame(0x02, part, at + 256 < data.size() ? 0x17 : 0x03));
            // A data frame is answered by six bytes, a two-byte status in its frame.
            const Bytes status = client_.read(6);
            got.insert(got.end(), status.begin(), status.end());
        }
        // Only programming ends with a further five-byte status. Reading for one after a verify
        // would wait for bytes that do not come.
        if (code == 0x40) {
            const Bytes last = client_.read(5);
            got.insert(got.end(), last.begin(), last.end());
        }
        EXPECT_EQ(got, statuses);
    }

    // The declaration order counts: the bus is built first and the client last, and they are
    // destroyed the other way round, so the port closes before its bus goes.
    VirtualBus bus_;
    Logger* logger_;
    PortClient client_{bus_, kCom, 9600};
};

TEST_F(Line, EntrySequenceStartsTheBootloaderWithItsReadyByte) {
    EXPECT_EQ(logger_->mode(), Mode::Application);
    enter();
    EXPECT_EQ(logger_->mode(), Mode::Bootloader);
    EXPECT_EQ(logger_->deviceBaud(), 9600u);
    // Masked because only the lower two pins belong to the entry sequence.
    EXPECT_EQ(logger_->latchPins() & 0x03, 0x03);
    EXPECT_EQ(client_.drain(), Bytes{});
}

TEST_F(Line, EntrySequenceOutOfOrderStartsNothing) {
    // The words hold 0, 2 and 3 but never in that order without another in between: 0 is followed
    // by 3 here.
    for (unsigned word : {0x02u, 0x00u, 0x03u, 0x01u, 0x03u})
        ASSERT_EQ(latch(bus_, kCom, 3, word), "OK");
    EXPECT_EQ(client_.drain(), Bytes{});
    EXPECT_EQ(logger_->mode(), Mode::Application);
}

TEST_F(Line, ReadyByteFaults) {
    struct Case {
        std::optional<std::uint8_t> ready;
        Bytes seen;
    };
    for (const Case& c : {Case{0x7E, {0x7E}}, Case{std::nullopt, {}}}) {
        BootFaults faults;
        faults.readyByte = c.ready;
        // Must come before the entry, since the ready byte is sent as part of it.
        logger_->setBootFaults(faults);
        enterBootloader(bus_, kCom);
        // One case expects nothing, so the read waits only for the quiet window.
        EXPECT_EQ(client_.read(1, kQuietWindow), c.seen);
        // Returns to the application so that the next round makes a real entry.
        leaveBootloader(bus_, kCom);
    }
}

TEST_F(Line, ReadyByteAtAnotherSpeedArrivesGarbled) {
    client_.setSpeed(115200);
    enterBootloader(bus_, kCom);
    const Bytes got = client_.read(1);
    ASSERT_EQ(got.size(), 1u);
    // Which byte arrives is left open; it only must not look like the ready byte.
    EXPECT_NE(got[0], 0x00);
    const auto t = logger_->transcript();
    // The latch writes come first in the transcript, so the device's byte has to be searched for.
    const auto sent = std::find_if(t.begin(), t.end(),
                                   [](const auto& e) { return e.kind == Kind::DeviceToHost; });
    ASSERT_NE(sent, t.end());
    // The transcript keeps the byte as the device sent it and marks the damage with a flag. The
    // recorded speed is the client's, as the device itself sends at 9600 Bd.
    EXPECT_EQ(sent->bytes, Bytes{0x00});
    EXPECT_TRUE(sent->garbled);
    EXPECT_EQ(sent->baud, 115200u);
}

TEST_F(Line, EveryByteComesBackAndBytesOutsideFramesAreIgnored) {
    enter();
    client_.send({0x00});
    // None of these bytes starts a frame, and the end bytes 03 and 17 mean nothing without a
    // start. The reset frame afterwards shows that no half frame was left behind.
    client_.send({0x00, 0x55, 0xAA, 0xFF, 0x03, 0x17, 0x80});
    EXPECT_EQ(client_.drain(), Bytes{});
    exchange(kResetFrame, kAck1);
}

TEST_F(Line, ResetSynchronisation) {
    enter();
    exchange(kResetFrame, kAck1);
    EXPECT_EQ(client_.drain(), Bytes{});
}

TEST_F(Line, BaudChangeLeavesThe9600ClientUnheard) {
    enter();
    exchange(kResetFrame, kAck1);
    client_.send(kBaudSetFrame);
    EXPECT_EQ(client_.drain(), Bytes{});
    EXPECT_EQ(logger_->deviceBaud(), 115200u);

    // Clears the earlier entries so that the indexes below start at the first frame sent at the
    // wrong speed.
    logger_->clearTranscript();
    client_.send(kResetFrame);  // the echo is the host's own signal: it comes back at any speed
    EXPECT_EQ(client_.drain(), Bytes{});
    auto t = logger_->transcript();
    // A single entry means that the device received the bytes but did not answer them.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, Kind::HostToDevice);
    EXPECT_EQ(t[0].bytes, kResetFrame);
    EXPECT_EQ(t[0].baud, 9600u);
    EXPECT_TRUE(t[0].garbled);

    client_.setSpeed(115200);
    exchange(kResetFrame, kAck1);
    t = logger_->transcript();
    // The garbled request is still the first entry, followed by the new request and its answer.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].baud, 115200u);
    EXPECT_FALSE(t[1].garbled);
}

TEST_F(Line, SignatureStatusThenDataFrame) {
    enterFast();
    client_.send({0x01, 0x01, 0xC0, 0x3F, 0x03});
    // Five bytes of status, then 24 of signature data with four frame bytes around them.
    const Bytes got = client_.read(5 + 28);
    ASSERT_EQ(got.size(), 33u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), kAck1);
    EXPECT_EQ(got[5], 0x02);
    EXPECT_EQ(got[6], 0x18);
    unsigned sum = 0;
    // Runs from the length byte through the data to the sum, leaving out the start byte at 5 and
    // the end byte at 32.
    for (std::size_t i = 6; i < 32; ++i) sum += got[i];
    EXPECT_EQ(sum & 0xFF, 0u);
    EXPECT_EQ(got[32], 0x03);
}

TEST_F(Line, EraseProgramVerifyABlock) {
    enterFast();
    exchange({0x01, 0x01, 0x20, 0xDF, 0x03}, kAck1);
    const Bytes data = pattern(2048, 11);
    Bytes programmed;
    for (int i = 0; i < 8; ++i) programmed.insert(programmed.end(), kAck2.begin(), kAck2.end());
    // Copied before the closing status is added, because a verify ends with the eighth data
    // status.
    Bytes verified = programmed;
    programmed.insert(programmed.end(), kAck1.begin(), kAck1.end());
    block(0x40, 0x1000, data, programmed);
    block(0x13, 0x1000, data, verified);

    const Bytes flash = logger_->flash();
    ASSERT_EQ(flash.size(), kFlash);
    EXPECT_EQ(Bytes(flash.begin() + 0x1000, flash.begin() + 0x1800), data);
    // The data itself contains FF bytes, eight with this pattern, so they are taken off the count.
    // What remains must be every byte outside the block, 16384 - 2048.
    EXPECT_EQ(
        std::count(flash.begin(), flash.end(), 0xFF) - std::count(data.begin(), data.end(), 0xFF),
        static_cast<long>(kFlash - 2048));
}

TEST_F(Line, ProgrammingOverOldFirmwareFailsVerify) {
    enterFast();
    const Bytes before = logger_->flash();
    const Bytes data = pattern(2048, 3);
    Bytes programmed;
    for (int i = 0; i < 8; ++i) programmed.insert(programmed.end(), kAck2.begin(), kAck2.end());
    programmed.insert(programmed.end(), kAck1.begin(), kAck1.end());
    // Programming reports success even over old contents; only the verify shows the difference.
    block(0x40, 0, data, programmed);
    const Bytes flash = logger_->flash();
    for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(flash[i], before[i] & data[i]) << i;
    exchange(rangeCommand(0x13, 0, 2047), kAck1);
    // One frame is enough, since the first 256 bytes already differ.
    client_.send(frame(0x02, Bytes(data.begin(), data.begin() + 256), 0x17));
    EXPECT_EQ(client_.read(6), kNak2);
}

TEST_F(Line, LeaveSequenceReturnsToTheApplication) {
    enterFast();
    leaveBootloader(bus_, kCom);
    EXPECT_EQ(logger_->mode(), Mode::Application);
    EXPECT_EQ(logger_->deviceBaud(), 500000u);
    // The client must use write here, as send would wait for an echo that the application does not
    // give.
    client_.write(kResetFrame);  // no single-wire echo in the application
    EXPECT_EQ(client_.drain(), Bytes{});

    // Leaving reset the device but not the client, which has to return to 9600 Bd itself to see
    // the ready byte.
    client_.setSpeed(9600);
    enter();  // a new entry starts at 9600 Bd again
    exchange(kResetFrame, kAck1);
}

TEST_F(Line, SilenceTakesEchoAndAnswers) {
    BootFaults faults;
    // The two zero bytes and one reset frame use up the whole count, so that frame is still
    // answered and the next byte is the first to go unheard.
    faults.silentAfterBytes = kResetFrame.size() + 2;
    logger_->setBootFaults(faults);
    enter();
    client_.send({0x00, 0x00});
    exchange(kResetFrame, kAck1);
    // Silence takes the echo as well, hence write rather than send.
    client_.write(kResetFrame);
    EXPECT_EQ(client_.drain(), Bytes{});
}

TEST_F(Line, NakOfACommandOnTheLine) {
    BootFaults faults;
    faults.nakCommand = 0x20;
    logger_->setBootFaults(faults);
    // The fault names only the erase command, so both synchronisations still pass.
    enterFast();
    exchange({0x01, 0x01, 0x20, 0xDF, 0x03}, kNak1);
}

TEST_F(Line, TranscriptRecordsTheConversationInOrder) {
    enter();
    exchange(kResetFrame, kAck1);
    const auto t = logger_->transcript();
    // Three latch writes, the ready byte, the request and its answer. The echo is not an entry of
    // its own.
    ASSERT_EQ(t.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t[i].kind, Kind::Latch);
        EXPECT_EQ(t[i].mask, 0x03);
    }
    EXPECT_EQ(t[0].word, 0x00);
    EXPECT_EQ(t[1].word, 0x02);
    EXPECT_EQ(t[2].word, 0x03);
    EXPECT_EQ(t[3].kind, Kind::DeviceToHost);
    EXPECT_EQ(t[3].bytes, Bytes{0x00});
    EXPECT_EQ(t[4].kind, Kind::HostToDevice);
    EXPECT_EQ(t[4].bytes, kResetFrame);
    EXPECT_EQ(t[4].baud, 9600u);
    EXPECT_FALSE(t[4].garbled);
    EXPECT_EQ(t[5].kind, Kind::DeviceToHost);
    EXPECT_EQ(t[5].bytes, kAck1);
    EXPECT_FALSE(t[5].garbled);
    // Equal times are allowed, as is_sorted fails only when an entry is earlier than the one
    // before it.
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end(),
                               [](const auto& a, const auto& b) { return a.at < b.at; }));

    logger_->clearTranscript();
    EXPECT_TRUE(logger_->transcript().empty());
}

TEST_F(Line, ApplicationFirmwareAnswersAtTheLinkSpeed) {
    client_.setSpeed(500000);
    // The last two bytes are the plain sum of the others, low byte first: 0x274 is sent as 74 02.
    client_.write({0x01, 0x70, 0x01, 0x04, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0x74, 0x02});  // mode in
    EXPECT_EQ(client_.read(7), (Bytes{0x01, 0x70, 0x06, 0x00, 0x00, 0x77, 0x00}));
    EXPECT_TRUE(logger_->rewriteMode());
    const auto t = logger_->transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kind, Kind::HostToDevice);
    EXPECT_EQ(t[0].baud, 500000u);
    EXPECT_FALSE(t[0].garbled);
    EXPECT_EQ(t[1].kind, Kind::DeviceToHost);
    EXPECT_FALSE(t[1].garbled);
}

TEST_F(Line, HostFlushDropsAHalfReceivedApplicationFrame) {
    client_.setSpeed(500000);
    // The header announces four payload bytes and only one follows, so the firmware is left
    // waiting for three more.
    client_.write({0x01, 0x70, 0x01, 0x04, 0x00, 0xA5});
    // Flush as soon as the logger has the half frame: well inside the firmware's own gap limit.
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    // Flushing before the logger has read the bytes would test nothing. The time limit keeps a
    // logger that records nothing from hanging the test.
    while (logger_->transcript().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::tcflush(client_.fd(), TCIFLUSH), 0);
    client_.write({0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00});  // mode out
    // Without the flush, the start of this frame would have been taken as the missing payload.
    EXPECT_EQ(client_.read(7), (Bytes{0x01, 0x71, 0x06, 0x00, 0x00, 0x78, 0x00}));
}

TEST_F(Line, ApplicationBytesAtAnotherSpeedAreMarkedGarbled) {
    client_.setSpeed(115200);
    client_.write({0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00});  // mode out: heard as noise
    EXPECT_EQ(client_.drain(), Bytes{});
    const auto t = logger_->transcript();
    // Only the first entry is checked, and it must exist before it is read.
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].kind, Kind::HostToDevice);
    EXPECT_EQ(t[0].baud, 115200u);
    EXPECT_TRUE(t[0].garbled);
}

class PacedLine : public Line {
protected:
    PacedLine() : Line(true) {}
};

// Only lower bounds: a paced device may be late on a loaded machine, never early.
TEST_F(PacedLine, BytesTakeTheirWireTimeAndFlashItsDeviceTime) {
    enterFast();
    // Taken after the entry, so that synchronisation does not count towards the measured time.
    const auto start = std::chrono::steady_clock::now();
    exchange({0x01, 0x01, 0x20, 0xDF, 0x03}, kAck1);
    const Bytes data = pattern(2048, 5);
    Bytes statuses;
    for (int i = 0; i < 8; ++i) statuses.insert(statuses.end(), kAck2.begin(), kAck2.end());
    statuses.insert(statuses.end(), kAck1.begin(), kAck1.end());
    block(0x40, 0, data, statuses);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The host sends an erase of 5 bytes, a range command of 11 and eight data frames of 260,
    // together 2096.
    const std::size_t hostBytes = 5 + 11 + 8 * 260;
    // The device sends two command statuses, eight data statuses of 6 bytes and the closing one,
    // together 63. Echoes are left out of the model.
    const std::size_t deviceBytes = 5 + 5 + 8 * 6 + 5;
    // The three parts can be added because each exchange waits for its answer, so wire time and
    // flash time do not overlap.
    const auto model = wireTime(hostBytes + deviceBytes, 115200) + kEraseTime + 8 * kBlockWriteTime;
    EXPECT_GE(elapsed, model);
}

}  // namespace
}  // namespace kelvra::sim::testing
