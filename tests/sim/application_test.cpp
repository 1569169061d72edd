// The simulated application firmware, driven byte for byte: exact answers, framing from a
// fragmented and noisy line, broken frames, the guard word and the busy rule while recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "sim/application.h"
#include "tests/sim/application_util.h"

namespace kelvra::sim::testing {
namespace {

using detail::ApplicationFirmware;
namespace app = detail::app;

struct ExactCase {
    const char* name;
    Bytes request;
    Bytes answer;
};

class ExactAnswers : public ::testing::TestWithParam<ExactCase> {};

// Each case gets a fresh firmware, so no answer depends on a mode or setting left by another case.
TEST_P(ExactAnswers, AnswerBytes) {
    ApplicationFirmware fw{LoggerConfig{}};
    EXPECT_EQ(ask(fw, GetParam().request), GetParam().answer);
}

// Requests and answers are mostly spelled out as raw bytes, so an error shared by the frame helper
// and the firmware would still show. Multi-byte values are sent low byte first. The table read at
// offset 0x0010 returns A1 11 12 13 and the sum 0x137, sent as 37 01. The roll call has 6 bytes
// per slave, hence length 0x0C for two.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExactAnswers,
    ::testing::Values(
        ExactCase{"ModeOut",
                  {0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00},
                  {0x01, 0x71, 0x06, 0x00, 0x00, 0x78, 0x00}},
        ExactCase{"ModeIn",
                  {0x01, 0x70, 0x01, 0x04, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0x74, 0x02},
                  {0x01, 0x70, 0x06, 0x00, 0x00, 0x77, 0x00}},
        ExactCase{"ModeInOtherSubCode", frame(0x70, 0x00, kGuard), frame(0x70, 0x15)},
        ExactCase{"Identity",
                  {0x01, 0x35, 0x00, 0x00, 0x00, 0x36, 0x00},
                  {0x01, 0x35, 0x06, 0x10, 0x00, 0x82, 0x04, 0xEE, 0xFF, 0xC0, 0x00, 0x13,
                   0x02, 0x01, 0x07, 0x5A, 0x03, 0x40, 0xE2, 0x01, 0x00, 0x1C, 0x05}},
        ExactCase{"SlaveIdentity",
                  frame(0xF6, 0x00),
                  {0x01, 0xF6, 0x06, 0x10, 0x00, 0x82, 0x04, 0x01, 0xFF, 0xC0, 0x00, 0x13,
                   0x02, 0x01, 0x07, 0x5A, 0x03, 0x40, 0xE2, 0x01, 0x00, 0xF0, 0x04}},
        ExactCase{
            "Name",
            {0x01, 0x36, 0x00, 0x00, 0x00, 0x37, 0x00},
            {0x01, 0x36, 0x06, 0x08, 0x00, 'T', 'E', 'S', 'S', 'I', 'V', '0', '1', 0x84, 0x02}},
        ExactCase{"RollCallTwoSlaves",
                  frame(0xF1, 0x00),
                  {0x01, 0xF1, 0x06, 0x0C, 0x00, 0x01, 0xFF, 0xC0, 0x00, 0x02, 0x00, 0x02, 0xFF,
                   0xC0, 0x00, 0x02, 0x00, 0x89, 0x04}},
        ExactCase{"ReadTable",
                  {0x01, 0x55, 0x00, 0x04, 0x00, 0x10, 0x00, 0x04, 0x00, 0x6E, 0x00},
                  {0x01, 0x55, 0x06, 0x04, 0x00, 0xA1, 0x11, 0x12, 0x13, 0x37, 0x01}},
        ExactCase{"UnknownCommandRefused", frame(0x99, 0x00), frame(0x99, 0x15)}),
    CaseName());

// The unsplit request sets the expected answer, then every cut from 1 to size - 1 is tried so that
// neither part is empty. Each cut needs its own firmware, as the mode-in request changes state.
TEST(ApplicationFraming, RequestSplitAtEveryOffsetGivesTheSameAnswer) {
    const Bytes requests[] = {frame(0x70, 0x01, kGuard),
                              frame(0x55, 0x00, cat(le16(600), le16(8)))};
    for (const Bytes& request : requests) {
        ApplicationFirmware reference{LoggerConfig{}};
        const Bytes expected = ask(reference, request);
        ASSERT_FALSE(expected.empty());
        for (std::size_t cut = 1; cut < request.size(); ++cut) {
            ApplicationFirmware fw{LoggerConfig{}};
            RecordingLink link;
            fw.receive(std::span(request).first(cut), link);
            // Nothing may be sent before the last sum byte has arrived.
            EXPECT_TRUE(link.frames.empty()) << "answered a half frame cut at " << cut;
            fw.receive(std::span(request).subspan(cut), link);
            EXPECT_EQ(link.all(), expected) << "cut at " << cut;
        }
        ApplicationFirmware fw{LoggerConfig{}};
        RecordingLink link;
        // The span points at the loop variable, so the firmware must have taken the byte by the
        // time receive returns.
        for (std::uint8_t b : request) fw.receive(std::span(&b, 1), link);
        EXPECT_EQ(link.all(), expected) << "byte by byte";
    }
}

TEST(ApplicationFraming, NoiseBeforeTheFrameIsSkipped) {
    const Bytes ack71{0x01, 0x71, 0x06, 0x00, 0x00, 0x78, 0x00};
    // None of these bytes is 0x01, the value that begins a frame, so all of them can be discarded
    // at once.
    const Bytes noises[] = {{0x00}, {0x00, 0x00, 0x00}, {0xFF, 0x22, 0x80}};
    for (const Bytes& noise : noises) {
        ApplicationFirmware fw{LoggerConfig{}};
        EXPECT_EQ(ask(fw, cat(noise, frame(0x71, 0x00))), ack71);
    }
}

// One receive call must go on after the first complete frame, skip the stray zero and handle the
// second.
TEST(ApplicationFraming, RequestsBackToBackInOneChunkAreAllAnswered) {
    ApplicationFirmware fw{LoggerConfig{}};
    RecordingLink link;
    fw.receive(cat(cat(frame(0x70, 0x01, kGuard), {0x00}), frame(0x71, 0x00)), link);
    ASSERT_EQ(link.frames.size(), 2u);
    EXPECT_EQ(link.frames[0], frame(0x70, 0x06));
    EXPECT_EQ(link.frames[1], frame(0x71, 0x06));
    // Mode-in switched rewrite mode on and mode-out switched it off, so the final state also shows
    // that the requests ran in order.
    EXPECT_FALSE(fw.rewriteMode());
}

struct BrokenCase {
    const char* name;
    Bytes request;
    Bytes answer;  // empty: dropped
};

class BrokenFrames : public ::testing::TestWithParam<BrokenCase> {};

// The same firmware then gets an intact request. It is answered only if the broken one left no
// bytes waiting in the assembler.
TEST_P(BrokenFrames, RefusedOrDroppedThenTheLineRecovers) {
    ApplicationFirmware fw{LoggerConfig{}};
    EXPECT_EQ(ask(fw, GetParam().request), GetParam().answer);
    // The damaged mode-in carries the correct guard word, yet a wrong sum must keep it from taking
    // effect.
    EXPECT_FALSE(fw.rewriteMode());
    EXPECT_EQ(ask(fw, frame(0x71, 0x00)), frame(0x71, 0x06));
}

// Flips a bit in the high byte of the sum, for example 0x02 to 0x42 for mode-in. The frame is
// taken by value, so the caller's copy stays intact, and it must not be empty.
Bytes badSum(Bytes f) {
    f.back() ^= 0x40;
    return f;
}

// A known command with a bad sum or length is refused with 0x15, while an unknown one is dropped
// in silence. This differs from an intact unknown command, which does get a refusal.
INSTANTIATE_TEST_SUITE_P(
    Requests, BrokenFrames,
    ::testing::Values(
        BrokenCase{"BadChecksum", badSum(frame(0x70, 0x01, kGuard)), frame(0x70, 0x15)},
        BrokenCase{"BadChecksumUnknownCommand", badSum(frame(0x99, 0x00, {1, 2})), {}},
        // A length field of 1018 cannot come from a host; its payload is never waited for.
        BrokenCase{"LengthFieldTooLarge", {0x01, 0x35, 0x00, 0xFA, 0x03}, frame(0x35, 0x15)},
        BrokenCase{"LengthFieldTooLargeUnknownCommand", {0x01, 0x98, 0x00, 0xFF, 0xFF}, {}}),
    CaseName());

TEST(ApplicationFraming, LargestRequestIsTaken) {
    ApplicationFirmware fw{LoggerConfig{}};
    // 1017 payload bytes: a well-formed frame the logger reads whole (and refuses by its content).
    const Bytes request = frame(0x54, 0x00, Bytes(1017, 0x00));
    EXPECT_EQ(ask(fw, request), frame(0x54, 0x15));
}

TEST(ApplicationFraming, HalfFrameIsDroppedAfterSilenceAndByReset) {
    // If these three bytes were kept, the next frame's 01 71 would become their length field,
    // 0x7101. The answer would then be a refusal of 0x35 instead of the mode-out acknowledgement.
    const Bytes half{0x01, 0x35, 0x00};
    {
        ApplicationFirmware fw{LoggerConfig{}};
        RecordingLink link;
        fw.receive(half, link);
        // Twice the gap leaves a clear margin over the limit, which the assembler test below
        // checks exactly.
        std::this_thread::sleep_for(app::kFrameGap * 2);
        fw.receive(frame(0x71, 0x00), link);
        EXPECT_EQ(link.all(), frame(0x71, 0x06));
    }
    {
        ApplicationFirmware fw{LoggerConfig{}};
        RecordingLink link;
        fw.receive(half, link);
        // The reset has to drop the half frame at once, without any pause.
        fw.resetFraming();
        fw.receive(frame(0x71, 0x00), link);
        EXPECT_EQ(link.all(), frame(0x71, 0x06));
    }
}

// The assembler takes the time as an argument, so the limit is tested without sleeping. A pause of
// exactly kFrameGap still keeps the frame, and only a longer one drops it.
TEST(ApplicationFraming, AssemblerKeepsAFrameAcrossShortPausesOnly) {
    using Clock = app::FrameAssembler::Clock;
    const Bytes request = frame(0x71, 0x00);
    const Clock::time_point t0{};
    struct Case {
        std::chrono::milliseconds pause;
        std::size_t requests;
    };
    for (const Case c : {Case{std::chrono::milliseconds(90), 1}, Case{app::kFrameGap, 1},
                         Case{std::chrono::milliseconds(101), 0}}) {
        app::FrameAssembler assembler;
        EXPECT_TRUE(assembler.feed(std::span(request).first(3), t0).empty());
        EXPECT_TRUE(assembler.partial());
        // After a drop, the remaining bytes 00 00 72 00 contain no 0x01, so they cannot begin a
        // new frame and no request comes out.
        EXPECT_EQ(assembler.feed(std::span(request).subspan(3), t0 + c.pause).size(), c.requests)
            << c.pause.count() << " ms";
    }
}

struct GuardCase {
    const char* name;
    std::uint8_t command;
    std::uint8_t subCode;
    Bytes rest;  // payload behind the guard word
};

// The rest must be valid for its command, or the request would be refused even with the right
// word: the factory reset needs its mode byte, and recording start may carry settings.
const GuardCase kGuardedCommands[] = {
    {"ModeIn", 0x70, 1, {}},      {"RecStart", 0x31, 0, {1, 2, 3}}, {"RecStop", 0x32, 0, {}},
    {"SyncStart", 0xF2, 0, {}},   {"SyncStop", 0xF3, 0, {}},        {"WindowOpen", 0xD0, 1, {}},
    {"WindowClose", 0xD0, 0, {}}, {"ResetCpu", 0xC2, 0, {}},        {"Factory", 0xC4, 0, {0}},
    {"Delete", 0x68, 0, {}},
};

class GuardWord : public ::testing::TestWithParam<GuardCase> {};

// The refused attempts come first on the same firmware, so the last one also shows that they left
// nothing behind that blocks the command.
TEST_P(GuardWord, RightWordAcceptedWrongOrShortRefused) {
    const GuardCase& c = GetParam();
    ApplicationFirmware fw{LoggerConfig{}};
    // Only the lowest bit of the last byte differs, 0xF1 for 0xF0, so all four bytes have to be
    // compared.
    const Bytes wrong = cat({0xA5, 0x5A, 0x0F, 0xF1}, c.rest);
    EXPECT_EQ(ask(fw, frame(c.command, c.subCode, wrong)), frame(c.command, 0x15));
    EXPECT_EQ(ask(fw, frame(c.command, c.subCode, {0xA5, 0x5A})), frame(c.command, 0x15));
    EXPECT_FALSE(fw.recording());
    EXPECT_FALSE(fw.rewriteMode());
    const Bytes good = ask(fw, frame(c.command, c.subCode, guarded(c.rest)));
    // The size is asserted before indexing. Only the status is compared, since sync start answers
    // with a payload and the others do not.
    ASSERT_GE(good.size(), 7u);
    EXPECT_EQ(good[2], 0x06);
}

INSTANTIATE_TEST_SUITE_P(Commands, GuardWord, ::testing::ValuesIn(kGuardedCommands), CaseName());

// The default word must stop working once another is configured; it is not accepted as a second
// choice.
TEST(ApplicationGuard, ConfiguredWordReplacesTheDefault) {
    LoggerConfig config;
    config.guardWord = {0x11, 0x22, 0x33, 0x44};
    ApplicationFirmware fw{config};
    EXPECT_EQ(ask(fw, frame(0x70, 1, kGuard)), frame(0x70, 0x15));
    EXPECT_EQ(ask(fw, frame(0x70, 1, {0x11, 0x22, 0x33, 0x44})), frame(0x70, 0x06));
    EXPECT_TRUE(fw.rewriteMode());
}

struct BusyCase {
    const char* name;
    Bytes request;
    bool refused;  // with the busy status while recording
};

// Commands that would change the mode, table or data, start another recording or download data are
// refused while recording. Plain reads, mode-out and closing the window stay available.
const BusyCase kBusyCases[] = {
    {"ModeIn", frame(0x70, 1, kGuard), true},
    {"WindowOpen", frame(0xD0, 1, kGuard), true},
    {"WriteTable", frame(0x54, 0, cat(le16(0), {1})), true},
    {"Factory", frame(0xC4, 0, guarded({0})), true},
    {"Delete", frame(0x68, 0, kGuard), true},
    {"Download", frame(0x21, 0, le16(1)), true},
    {"SlaveDownload", frame(0xF8, 0, le16(1)), true},
    {"RecStart", frame(0x31, 0, kGuard), true},
    {"SyncStart", frame(0xF2, 0, kGuard), true},
    {"Identity", frame(0x35, 0), false},
    {"ModeOut", frame(0x71, 0), false},
    {"WindowClose", frame(0xD0, 0, kGuard), false},
    {"ReadTable", frame(0x55, 0, cat(le16(0), le16(2))), false},
    {"ClockRead", frame(0x69, 1), false},
    {"Header", frame(0x20, 0, {0}), false},
    {"RollCall", frame(0xF1, 0), false},
};

class BusyWhileRecording : public ::testing::TestWithParam<BusyCase> {};

// The table write gets the busy status although its window was never opened, so the busy rule
// comes before the window check.
TEST_P(BusyWhileRecording, StateChangesGetTheBusyStatus) {
    const BusyCase& c = GetParam();
    // The second value equals the ordinary refusal status, so both configured values must reach
    // the wire unchanged.
    for (const std::uint8_t busy : {std::uint8_t{0x0F}, std::uint8_t{0x15}}) {
        LoggerConfig config;
        config.busyStatus = busy;
        ApplicationFirmware fw{config};
        // Set directly, so that no start command has altered the settings or sent an answer
        // beforehand.
        fw.setRecording(true);
        const Bytes got = ask(fw, c.request);
        ASSERT_GE(got.size(), 7u);
        if (c.refused) {
            EXPECT_EQ(got, frame(c.request[1], busy));
            EXPECT_FALSE(fw.rewriteMode());
            // A refused delete or factory reset must leave all the recorded data in place.
            EXPECT_EQ(fw.recordedData().size(), LoggerConfig{}.recordedBytes);
        } else {
            EXPECT_EQ(got[2], 0x06);
        }
        EXPECT_TRUE(fw.recording());
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, BusyWhileRecording, ::testing::ValuesIn(kBusyCases), CaseName());

// The identity payload is 2 + 4 + 2 + 4 + 4 = 16 bytes. Numbers go out low byte first, so 0x0496
// becomes 96 04, while the four identity bytes and the name keep their order.
TEST(ApplicationIdentity, ConfiguredIdentityIsAnswered) {
    LoggerConfig config;
    config.modelCode = 0x0496;
    config.deviceId = 0x12345678;
    config.identityWord = 0xBEEF;
    config.identityBytes = {9, 8, 7, 6};
    config.identityValue = 0xCAFEF00D;
    config.name = {'L', 'O', 'G', 'G', 'E', 'R', '_', '2'};
    ApplicationFirmware fw{config};
    EXPECT_EQ(ask(fw, frame(0x35, 0)), frame(0x35, 0x06,
                                             {0x96, 0x04, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 9, 8,
                                              7, 6, 0x0D, 0xF0, 0xFE, 0xCA}));
    EXPECT_EQ(ask(fw, frame(0x36, 0)), frame(0x36, 0x06, {'L', 'O', 'G', 'G', 'E', 'R', '_', '2'}));
}

TEST(ApplicationIdentity, PresentStateRecordsMoveOverTime) {
    ApplicationFirmware fw{LoggerConfig{}};
    const Bytes first = ask(fw, frame(0x33, 0));
    // Four records of 6 bytes make 24, plus 5 header and 2 sum bytes. Each record starts with its
    // channel number, at offsets 5, 11, 17 and 23.
    ASSERT_EQ(first.size(), 31u);
    EXPECT_EQ(first[3], 24);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(first[5 + 6 * k], k + 1) << "channel of record " << k;
    // The values depend on time, so the second request needs some distance from the first to
    // differ.
    std::this_thread::sleep_for(app::kFrameGap * 3);
    const Bytes later = ask(fw, frame(0x33, 0));
    ASSERT_EQ(later.size(), 31u);
    // Only the payloads are compared, leaving out the header and the sum.
    EXPECT_NE(Bytes(first.begin() + 5, first.end() - 2), Bytes(later.begin() + 5, later.end() - 2));
}

TEST(ApplicationIdentity, ModeInAndOutSwitchRewriteMode) {
    ApplicationFirmware fw{LoggerConfig{}};
    EXPECT_FALSE(fw.rewriteMode());
    EXPECT_EQ(ask(fw, cat({0x00}, frame(0x70, 1, kGuard))), frame(0x70, 0x06));
    EXPECT_TRUE(fw.rewriteMode());
    EXPECT_EQ(ask(fw, frame(0x71, 0)), frame(0x71, 0x06));
    EXPECT_FALSE(fw.rewriteMode());
}

TEST(ApplicationRollCall, EntriesFollowTheSlaveCount) {
    for (const int slaves : {0, 1, 9, 12}) {
        LoggerConfig config;
        config.slaveCount = slaves;
        ApplicationFirmware fw{config};
        const Bytes got = ask(fw, frame(0xF1, 0));
        // The answer lists at most nine slaves: 12 configured ones give 7 + 6 * 9 = 61 bytes, and
        // none gives an empty payload.
        const std::size_t entries = static_cast<std::size_t>(std::min(slaves, 9));
        ASSERT_EQ(got.size(), 7 + 6 * entries) << slaves << " slaves";
        EXPECT_EQ(got, frame(0xF1, 0x06, Bytes(got.begin() + 5, got.end() - 2)));
    }
}

// Random noise and random frames (known and unknown commands, any payload) never crash the
// firmware, and whatever it sends is a well-formed answer frame.
TEST(ApplicationRobustness, RandomStreamsGetWellFormedAnswersOnly) {
    // The fixed seed repeats the same stream on each run of a build, so a failing round can be
    // reproduced.
    std::mt19937 random(20261216);
    const std::uint8_t commands[] = {0x20, 0x21, 0x31, 0x32, 0x33, 0x35, 0x36, 0x54,
                                     0x55, 0x68, 0x69, 0x70, 0x71, 0xC2, 0xC4, 0xD0,
                                     0xF1, 0xF2, 0xF3, 0xF5, 0xF6, 0xF7, 0xF8, 0x99};
    LoggerConfig config;
    // 300 bytes in blocks of 40 make at most 8 blocks, the last with 20 bytes, so downloads stay
    // short and still include a partial block.
    config.recordedBytes = 300;
    config.blockData = 40;
    ApplicationFirmware fw{config};
    RecordingLink link;
    std::size_t answered = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes chunk;
        // 0 sends plain noise, 1 a frame with up to 699 payload bytes, which can exceed the
        // 608-byte table, and 2 and 3 short frames of up to 7.
        const auto pick = random() % 4;
        if (pick == 0) {
            chunk.resize(random() % 12);
            for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
        } else {
            Bytes payload(random() % (pick == 1 ? 700 : 8));
            // Forcing about a third of the bytes to zero makes small 16-bit offsets, lengths and
            // counts far more frequent than uniform bytes would.
            for (auto& b : payload) b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
            // The guard word takes four bytes, so shorter payloads go without it. The others can
            // get past the guard check and reach the command itself.
            if (pick == 3 && payload.size() >= 4)
                std::copy(kGuard.begin(), kGuard.end(), payload.begin());
            chunk = frame(commands[random() % std::size(commands)],
                          static_cast<std::uint8_t>(random() % 8), payload);
            // About one frame in ten gets a flipped bit anywhere from start byte to sum. A frame
            // has at least 7 bytes, so the modulo never divides by zero.
            if (random() % 10 == 0) chunk[random() % chunk.size()] ^= 0x10;
        }
        fw.receive(chunk, link);
        // Switching now and then brings busy answers into the mix, beside the start and stop
        // commands in the stream.
        if (round % 500 == 0) fw.setRecording(random() % 2 == 0);
        for (const Bytes& f : link.frames) {
            ASSERT_GE(f.size(), 7u);
            EXPECT_EQ(f[0], 0x01);
            EXPECT_NE(std::find(std::begin(commands), std::end(commands), f[1]),
                      std::end(commands));
            EXPECT_TRUE(f[2] == 0x06 || f[2] == 0x15 || f[2] == 0x0F) << int(f[2]);
            // Rebuilding the frame from its own command, status and payload checks the length
            // field and the sum together.
            EXPECT_EQ(f, frame(f[1], f[2], Bytes(f.begin() + 5, f.end() - 2)));
        }
        answered += link.frames.size();
        // Cleared each round, so that no answer is checked or counted twice.
        link.frames.clear();
        // A damaged length can leave the assembler waiting for more bytes, which would swallow the
        // next round's frame.
        fw.resetFraming();
    }
    // Guards against a firmware that stays silent, for which the checks in the loop would pass
    // without looking at anything.
    EXPECT_GT(answered, 1000u);
    // Random writes and recording starts may change the contents of the table but never its size.
    EXPECT_EQ(fw.settingsTable().size(), 608u);
}

}  // namespace
}  // namespace kelvra::sim::testing
