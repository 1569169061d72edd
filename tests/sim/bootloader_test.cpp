// The bootloader model byte for byte, without a line: exact answers, the flash it leaves, the
// device time it spends, and every fault it can be told to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sim/bootloader.h"
#include "tests/sim/sim_client.h"

namespace kelvra::sim::testing {
namespace {

using detail::Bootloader;

// Feeds bytes straight into a Bootloader object and compares its answers, flash and device time
// exactly. Fixture::feed passes one byte at a time with a clock that only the test moves, while
// the link collects sent bytes and adds up busy periods instead of sleeping. Single commands and
// faults are table cases on a fresh fixture; the other tests follow flash, speed or counters over
// several feeds. Since feed clears the sent bytes but not the busy time, flash or faults, the
// order of calls within a test matters.
class RecordingLink : public detail::DeviceLink {
public:
    void send(std::span<const std::uint8_t> bytes) override {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    // Nothing sleeps here: the periods are only summed, which lets a test compare device time for
    // equality rather than within a tolerance.
    void busy(std::chrono::microseconds time) override { busyTime += time; }
    Bytes sent;
    // Runs on across feeds, so a test that measures one operation sets it back to zero first.
    std::chrono::microseconds busyTime{0};
};

// Eight blocks of 2048 bytes, addresses 0 to 0x3FFF; kFlash itself is the first address past the
// end.
constexpr std::size_t kFlash = 16 * 1024;
constexpr std::uint32_t kBlock = 0x800;  // block 1

// Because 29 is odd, 256 successive bytes are all different and then the sequence repeats. Seed 7
// gives 7, 36, 65 and so on, modulo 256.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 29 + seed);
    return out;
}

// A range command and the data frames of `data`, 256 bytes each (17 between, 03 last).
Bytes blockTraffic(std::uint8_t code, std::uint32_t start, const Bytes& data) {
    // The range command names the last address itself, hence the minus one: 2048 bytes from 0x800
    // end at 0xFFF.
    Bytes out = rangeCommand(code, start, start + static_cast<std::uint32_t>(data.size()) - 1);
    // The size must be a multiple of 256, because each round copies a full 256 bytes without
    // looking at what is left.
    for (std::size_t at = 0; at < data.size(); at += 256) {
        const Bytes part(data.begin() + static_cast<long>(at),
                         data.begin() + static_cast<long>(at + 256));
        // The end byte tells whether more data follows. With 2048 bytes the frame at 1536 still
        // ends in 17, and the one at 1792 ends in 03 because 1792 + 256 is no longer below the
        // size.
        const Bytes f = frame(0x02, part, at + 256 < data.size() ? 0x17 : 0x03);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

Bytes repeat(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Fixture {
    Bootloader boot{kFlash};
    RecordingLink link;
    // Stands still during a feed, so the bytes of one call arrive without any gap. A test adds to
    // it to play a pause on the line.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    // Returns only what this call caused to be sent; answers to earlier feeds are dropped first.
    Bytes feed(const Bytes& bytes) {
        link.sent.clear();
        for (std::uint8_t b : bytes) {
            // Each byte is offered to hear() first, and one that it turns down never reaches
            // receive(). The silence fault is observed through this pair, so both calls are
            // needed.
            if (boot.hear()) boot.receive(b, now, link);
        }
        return link.sent;
    }
};

// The sum makes length, data and sum add up to zero modulo 256. For 05 9A 00 00 0A 01 the bytes
// total 0xAA, which leaves 0x56. The second argument of statusFrame spoils the sum by one: FA
// where 01 and 06 need F9.
TEST(BootFrames, StatusFramesAndSums) {
    EXPECT_EQ(detail::statusFrame(Bytes{0x06}), kAck1);
    EXPECT_EQ(detail::statusFrame(Bytes{0x15}), kNak1);
    EXPECT_EQ(detail::statusFrame(Bytes{0x06, 0x06}), kAck2);
    EXPECT_EQ(detail::statusFrame(Bytes{0x06, 0x15}), kNak2);
    EXPECT_EQ(detail::statusFrame(Bytes{0x06}, true), (Bytes{0x02, 0x01, 0x06, 0xFA, 0x03}));
    EXPECT_EQ(detail::frameSum(Bytes{0x05, 0x9A, 0x00, 0x00, 0x0A, 0x01}), 0x56);
    EXPECT_EQ(detail::frameSum(Bytes{}), 0x00);
}

// An empty answer means that the bootloader must stay silent, which differs from a NAK.
struct CommandCase {
    const char* name;
    Bytes request;
    Bytes answer;
};

class CommandAnswers : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandAnswers, ExactBytes) {
    Fixture f;
    EXPECT_EQ(f.feed(GetParam().request), GetParam().answer);
}

// A signature request gets two frames in one go, the status and then the data, and the flash size
// has to match the one the fixture uses.
Bytes signatureAnswer() {
    Bytes data = detail::signatureData(kFlash);
    return join({kAck1, frame(0x02, data)});
}

// The valid requests carry sums that close to zero, for example 01 + C0 + 3F = 0x100. BadSum is
// one short, and BadTail ends a command with 17, which belongs to data frames. ProgramPastFlashEnd
// is off by a single byte, as its inclusive end is kFlash. A refused command gets a one-byte
// status, while a refused data frame gets the two-byte one, even when no command came before it.
INSTANTIATE_TEST_SUITE_P(
    Bootloader, CommandAnswers,
    ::testing::Values(
        CommandCase{"Reset", kResetFrame, kAck1},
        CommandCase{"WakeBytesBeforeReset", join({{0x00, 0x00}, kResetFrame}), kAck1},
        CommandCase{"NoiseBetweenFrames", join({kResetFrame, {0x55, 0x03, 0xFF}, kResetFrame}),
                    join({kAck1, kAck1})},
        CommandCase{"BaudSetHasNoAnswer", kBaudSetFrame, {}},
        CommandCase{"Signature", {0x01, 0x01, 0xC0, 0x3F, 0x03}, signatureAnswer()},
        CommandCase{"Erase", {0x01, 0x01, 0x20, 0xDF, 0x03}, kAck1},
        CommandCase{
            "ProgramBlock0Command", {0x01, 0x07, 0x40, 0, 0, 0, 0, 0x07, 0xFF, 0xB3, 0x03}, kAck1},
        CommandCase{
            "VerifyBlock0Command", {0x01, 0x07, 0x13, 0, 0, 0, 0, 0x07, 0xFF, 0xE0, 0x03}, kAck1},
        CommandCase{"BadSum", {0x01, 0x01, 0x00, 0xFE, 0x03}, kNak1},
        CommandCase{"BadTail", {0x01, 0x01, 0x00, 0xFF, 0x17}, kNak1},
        CommandCase{"UnknownCommand", command({0x55}), kNak1},
        CommandCase{"ProgramPastFlashEnd", rangeCommand(0x40, 0, kFlash), kNak1},
        CommandCase{"ProgramStartAfterEnd", rangeCommand(0x40, 0x800, 0x7FF), kNak1},
        CommandCase{"ProgramWithoutRange", command({0x40, 0x00}), kNak1},
        CommandCase{"DataFrameWithoutCommand", frame(0x02, pattern(256, 1)), kNak2},
        CommandCase{"DataFrameBadSum",
                    join({rangeCommand(0x40, 0, 255), {0x02, 0x01, 0x10, 0x00, 0x03}}),
                    join({kAck1, kNak2})}),
    [](const auto& p) { return std::string(p.param.name); });

// The last address of 512 KiB is 0x7FFFF, stored in three bytes with the highest first, at offsets
// 13 to 15.
TEST(Bootloader, SignatureCarriesTheFlashEnd) {
    const Bytes data = detail::signatureData(512 * 1024);
    // Must stop the test on failure, since the next line slices the data at fixed offsets.
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(Bytes(data.begin() + 13, data.begin() + 16), (Bytes{0x07, 0xFF, 0xFF}));
}

TEST(Bootloader, BaudSetSwitchesAfterTheFrameAndStartRestores) {
    Fixture f;
    EXPECT_EQ(f.boot.baud(), 9600u);
    // Holds back the end byte to show that the speed does not change while the frame is
    // incomplete.
    f.feed(Bytes(kBaudSetFrame.begin(), kBaudSetFrame.end() - 1));
    EXPECT_EQ(f.boot.baud(), 9600u);
    f.feed({0x03});
    EXPECT_EQ(f.boot.baud(), 115200u);
    // A new start goes back to 9600 Bd whatever was negotiated before.
    f.boot.start();
    EXPECT_EQ(f.boot.baud(), 9600u);
}

// Parameters that are not accepted get no NAK either, so the answer alone does not tell a sender
// whether the speed changed.
TEST(Bootloader, OtherBaudParametersKeepTheSpeed) {
    Fixture f;
    EXPECT_EQ(f.feed(command({0x9A, 0x00, 0x00, 0x0B, 0x01})), Bytes{});
    EXPECT_EQ(f.boot.baud(), 9600u);
}

TEST(Bootloader, HalfFrameIsDroppedAfterAGap) {
    Fixture f;
    // The length 07 promises more bytes than are sent, which leaves the bootloader in the middle
    // of a frame. If it kept them after the pause, the reset frame would be taken as the rest of
    // the old one.
    f.feed({0x01, 0x07, 0x40});
    f.now += detail::kFrameGapLimit + std::chrono::milliseconds(1);
    EXPECT_EQ(f.feed(kResetFrame), kAck1);
}

TEST(Bootloader, FlashStartsWithOldFirmware) {
    Fixture f;
    const auto& flash = f.boot.flash();
    ASSERT_EQ(flash.size(), kFlash);
    // One byte other than FF is enough here. The test of programming without an erase relies on
    // flash that is not blank.
    EXPECT_NE(std::count(flash.begin(), flash.end(), 0xFF), static_cast<long>(kFlash));
}

TEST(Bootloader, EraseProgramVerify) {
    Fixture f;
    EXPECT_EQ(f.feed(command({0x20})), kAck1);
    // The erase is charged once for the whole flash.
    EXPECT_EQ(f.link.busyTime, std::chrono::duration_cast<std::chrono::microseconds>(kEraseTime));
    EXPECT_TRUE(std::all_of(f.boot.flash().begin(), f.boot.flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));

    const Bytes data = pattern(2048, 7);
    // Drops the erase time so that the next check sees the programming time alone.
    f.link.busyTime = {};
    // One status answers the range command, eight answer the data frames (2048 / 256), and a last
    // one closes the block.
    EXPECT_EQ(f.feed(blockTraffic(0x40, kBlock, data)), join({kAck1, repeat(kAck2, 8), kAck1}));
    // The write time is charged for each 256-byte frame, so a full block costs eight of them.
    EXPECT_EQ(f.link.busyTime,
              8 * std::chrono::duration_cast<std::chrono::microseconds>(kBlockWriteTime));
    const auto& flash = f.boot.flash();
    EXPECT_EQ(Bytes(flash.begin() + kBlock, flash.begin() + kBlock + 2048), data);
    // The bytes before and after the block must still be erased, which catches a write at a wrong
    // address or of a wrong length.
    EXPECT_TRUE(
        std::all_of(flash.begin(), flash.begin() + kBlock, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(
        std::all_of(flash.begin() + kBlock + 2048, flash.end(), [](auto b) { return b == 0xFF; }));

    // Verify has no closing status, unlike programming: the answers end with the eighth frame.
    EXPECT_EQ(f.feed(blockTraffic(0x13, kBlock, data)), join({kAck1, repeat(kAck2, 8)}));

    Bytes changed = data;
    // Offset 778 lies in the fourth frame. Only that frame is refused, and the verify goes on with
    // the remaining four.
    changed[3 * 256 + 10] ^= 0x01;
    EXPECT_EQ(f.feed(blockTraffic(0x13, kBlock, changed)),
              join({kAck1, repeat(kAck2, 3), kNak2, repeat(kAck2, 4)}));
}

TEST(Bootloader, ProgrammingWithoutEraseOnlyClearsBits) {
    Fixture f;
    const Bytes old(f.boot.flash().begin() + kBlock, f.boot.flash().begin() + kBlock + 2048);
    const Bytes data = pattern(2048, 99);
    f.feed(blockTraffic(0x40, kBlock, data));
    Bytes expected(2048);
    // Programming can turn a 1 into a 0 but not back, so the result is the AND of both: 0x0F under
    // 0x3C leaves 0x0C.
    for (std::size_t i = 0; i < 2048; ++i) expected[i] = old[i] & data[i];
    const auto& flash = f.boot.flash();
    EXPECT_EQ(Bytes(flash.begin() + kBlock, flash.begin() + kBlock + 2048), expected);
    // Makes sure the old contents really got in the way; otherwise the AND would prove nothing.
    EXPECT_NE(expected, data);
    EXPECT_NE(f.feed(blockTraffic(0x13, kBlock, data)), join({kAck1, repeat(kAck2, 8)}));
}

TEST(Bootloader, BlockEndingEarlyGetsAFinalNak) {
    Fixture f;
    Bytes traffic = rangeCommand(0x40, 0, 2047);
    // The end byte 03 closes the block after 256 of the 2048 announced bytes. The frame itself is
    // accepted, and the block then gets a NAK of its own.
    const Bytes last = frame(0x02, pattern(256, 3), 0x03);
    traffic.insert(traffic.end(), last.begin(), last.end());
    EXPECT_EQ(f.feed(traffic), join({kAck1, kAck2, kNak1}));
}

TEST(Bootloader, ReadyByte) {
    struct Case {
        std::optional<std::uint8_t> ready;
        Bytes sent;
    };
    // No value means that no ready byte is sent at all, which is not the same as sending 00.
    for (const Case& c : {Case{0x00, {0x00}}, Case{0x5A, {0x5A}}, Case{std::nullopt, {}}}) {
        Fixture f;
        BootFaults faults;
        faults.readyByte = c.ready;
        f.boot.setFaults(faults);
        f.boot.sendReady(f.link);
        EXPECT_EQ(f.link.sent, c.sent);
    }
}

struct FaultCase {
    const char* name;
    // Changes a default BootFaults, so a case names only the fault it is about.
    std::function<void(BootFaults&)> set;
    Bytes traffic;
    Bytes answers;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, Answers) {
    Fixture f;
    // The erase comes before the faults are set, so it cannot be refused or use up a counter. It
    // also leaves blank flash, without which the verify case could not expect real data to match.
    f.feed(command({0x20}));
    BootFaults faults;
    GetParam().set(faults);
    f.boot.setFaults(faults);
    EXPECT_EQ(f.feed(GetParam().traffic), GetParam().answers);
}

const Bytes kBlockData = pattern(2048, 5);

// Frame and block numbers count from zero: nakDataFrame = 1 refuses the second frame, and the
// block then ends in a NAK. Sync faults count reset frames instead, so a value of 2 spends two of
// the three. A corrupted status has a sum one too high, F3 where 02 06 06 needs F2. With
// silentAfterBytes = 7 the first five-byte reset frame is answered and the silence falls inside
// the second.
INSTANTIATE_TEST_SUITE_P(
    Bootloader, Faults,
    ::testing::Values(
        FaultCase{"IgnoredSyncs", [](BootFaults& x) { x.ignoreSyncs = 2; }, repeat(kResetFrame, 3),
                  kAck1},
        FaultCase{"RefusedSyncs", [](BootFaults& x) { x.refuseSyncs = 2; }, repeat(kResetFrame, 3),
                  join({kNak1, kNak1, kAck1})},
        FaultCase{"IgnoredThenRefused",
                  [](BootFaults& x) {
                      // Ignoring is used up before refusing: the three frames meet silence, a NAK
                      // and an ACK.
                      x.ignoreSyncs = 1;
                      x.refuseSyncs = 1;
                  },
                  repeat(kResetFrame, 3), join({kNak1, kAck1})},
        FaultCase{"NakOfErase", [](BootFaults& x) { x.nakCommand = 0x20; }, command({0x20}), kNak1},
        FaultCase{"NakOfProgramSkipsTheBlock", [](BootFaults& x) { x.nakCommand = 0x40; },
                  rangeCommand(0x40, 0, 255), kNak1},
        FaultCase{"CorruptStatusOfReset", [](BootFaults& x) { x.corruptStatusOf = 0x00; },
                  kResetFrame, (Bytes{0x02, 0x01, 0x06, 0xFA, 0x03})},
        FaultCase{
            "CorruptStatusOfSignature", [](BootFaults& x) { x.corruptStatusOf = 0xC0; },
            command({0xC0}),
            join({{0x02, 0x01, 0x06, 0xFA, 0x03}, frame(0x02, detail::signatureData(kFlash))})},
        FaultCase{"NakOfDataFrame", [](BootFaults& x) { x.nakDataFrame = 1; },
                  blockTraffic(0x40, 0, kBlockData),
                  join({kAck1, kAck2, kNak2, repeat(kAck2, 6), kNak1})},
        FaultCase{"CorruptDataStatus", [](BootFaults& x) { x.corruptDataStatus = 0; },
                  blockTraffic(0x40, 0, kBlockData),
                  join({kAck1, {0x02, 0x02, 0x06, 0x06, 0xF3, 0x03}, repeat(kAck2, 7), kAck1})},
        FaultCase{"NakOfSecondBlockEnd", [](BootFaults& x) { x.nakBlockEnd = 1; },
                  join({blockTraffic(0x40, 0, kBlockData), blockTraffic(0x40, 2048, kBlockData)}),
                  join({kAck1, repeat(kAck2, 8), kAck1, kAck1, repeat(kAck2, 8), kNak1})},
        FaultCase{"VerifyMismatch", [](BootFaults& x) { x.verifyMismatch = true; },
                  join({blockTraffic(0x40, 0, kBlockData), blockTraffic(0x13, 0, kBlockData)}),
                  join({kAck1, repeat(kAck2, 8), kAck1, kAck1, repeat(kNak2, 8)})},
        FaultCase{"SilentAfterBytes", [](BootFaults& x) { x.silentAfterBytes = 7; },
                  repeat(kResetFrame, 3), kAck1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Bootloader, NakedDataFrameIsNotWritten) {
    Fixture f;
    f.feed(command({0x20}));
    BootFaults faults;
    faults.nakDataFrame = 2;
    f.boot.setFaults(faults);
    f.feed(blockTraffic(0x40, 0, kBlockData));
    const auto& flash = f.boot.flash();
    // Index 2 is the third frame, bytes 512 to 767, which stay erased.
    EXPECT_EQ(Bytes(flash.begin() + 512, flash.begin() + 768), Bytes(256, 0xFF));
    // The address moves on past a refused frame, so the fourth frame still lands at its own place.
    EXPECT_EQ(Bytes(flash.begin() + 768, flash.begin() + 1024),
              Bytes(kBlockData.begin() + 768, kBlockData.begin() + 1024));
}

TEST(Bootloader, FaultCountersRestartAtEntry) {
    Fixture f;
    BootFaults faults;
    faults.refuseSyncs = 1;
    // Exactly one reset frame is heard. The second one would be accepted by the sync counter but
    // falls into the silence.
    faults.silentAfterBytes = 5;
    f.boot.setFaults(faults);
    EXPECT_EQ(f.feed(join({kResetFrame, kResetFrame})), kNak1);
    f.boot.start();
    // The NAK shows that both counters began again: with the old silence there would be no answer,
    // and with the old sync counter an ACK.
    EXPECT_EQ(f.feed(kResetFrame), kNak1);
}

// Line noise must never crash the bootloader or make it send anything but whole, correctly
// summed frames.
TEST(Bootloader, RandomStreamsGetWellFormedFramesOnly) {
    // A fixed seed makes a failing round repeatable, and the state runs on from round to round so
    // that each gets different noise.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few
        // steps.
        return static_cast<std::uint8_t>(state >> 16);
    };
    std::size_t answered = 0;
    for (int round = 0; round < 20; ++round) {
        Fixture f;
        Bytes noise(20000);
        for (auto& b : noise) {
            // Of 256 values, 40 become 01, 20 become 02, 30 become 03 and 20 a number from 0 to 8;
            // the other 146 draw a second random byte.
            const std::uint8_t r = next();
            // Many frame starts, short lengths and end bytes, so that frames do form.
            b = r < 40    ? 0x01
                : r < 60  ? 0x02
                : r < 90  ? 0x03
                : r < 110 ? std::uint8_t(next() % 9)
                          : next();
        }
        const Bytes out = f.feed(noise);
        answered += out.size();
        std::size_t at = 0;
        while (at < out.size()) {
            ASSERT_EQ(out[at], 0x02) << "round " << round << " offset " << at;
            ASSERT_LT(at + 1, out.size());
            const std::size_t len = out[at + 1];
            // A whole frame is the length plus four bytes. This has to hold before the sum and the
            // end byte are read, or the loop would run past the output.
            ASSERT_LE(at + len + 4, out.size());
            unsigned sum = 0;
            // Covers length, data and sum but neither the start nor the end byte: 01 + 06 + F9
            // gives 0x100.
            for (std::size_t i = at + 1; i < at + len + 3; ++i) sum += out[i];
            EXPECT_EQ(sum & 0xFF, 0u);
            EXPECT_EQ(out[at + len + 3], 0x03);
            at += len + 4;
        }
        EXPECT_EQ(f.boot.flash().size(), kFlash);
    }
    EXPECT_GT(answered, 1000u);  // the noise did form frames
}

}  // namespace
}  // namespace kelvra::sim::testing
