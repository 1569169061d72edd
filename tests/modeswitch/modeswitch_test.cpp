// The mode switch against the simulated logger: exact wire bytes, the guard word setting, and
// every result code the two commands can give.
#include <gtest/gtest.h>

#include <future>

#include "KelvraPlatform.h"
#include "KelvraUpdate.h"
#include "devicelink/codes.h"
#include "modeswitch/mode_switch.h"
#include "platform/serial.h"
#include "tests/common/sim_support.h"

namespace kelvra::modeswitch {
namespace {

using test::Bytes;
using test::counters;
using test::kLoggerPort;
using test::settledHostBytes;
using Kind = sim::AnswerFault::Kind;
using namespace std::chrono_literals;

const Bytes kModeInWire{0x00, 0x01, 0x70, 0x01, 0x04, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0x74, 0x02};
const Bytes kModeOutWire{0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00};

class ModeSwitch : public test::SimLogger {};

TEST_F(ModeSwitch, ModeInAndOutOnTheWire) {
    EXPECT_EQ(CheckModeIn(kLoggerPort), 0);
    EXPECT_TRUE(logger_.rewriteMode());
    EXPECT_EQ(settledHostBytes(logger_), kModeInWire);
    EXPECT_EQ(counters().flushSelectors, (std::vector<int>{1, 0}));
    // The wake-up byte goes before the flushes, and 100 ms pass before they start.
    const auto& calls = counters().calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].first, "write 1");
    EXPECT_EQ(calls[1].first, "flush 1");
    EXPECT_EQ(calls[2].first, "flush 0");
    EXPECT_EQ(calls[3].first, "write 11");
    EXPECT_GE(calls[1].second - calls[0].second, 100ms);

    logger_.clearTranscript();
    EXPECT_EQ(CheckModeOut(kLoggerPort), 0);
    EXPECT_FALSE(logger_.rewriteMode());
    EXPECT_EQ(settledHostBytes(logger_), kModeOutWire);
    EXPECT_EQ(counters().opens, 2);
    EXPECT_EQ(counters().closes, 2);
}

TEST_F(ModeSwitch, ExportsRunTheSameCommands) {
    EXPECT_EQ(KelvraUpdate_CheckModeIn(kLoggerPort), 0);
    EXPECT_TRUE(logger_.rewriteMode());
    EXPECT_EQ(KelvraUpdate_CheckModeOut(kLoggerPort), 0);
    EXPECT_FALSE(logger_.rewriteMode());
    EXPECT_EQ(KelvraUpdate_CheckModeIn(kLoggerPort + 1), link::kPortNotPresent);
    test::EnvVar bad("KELVRA_GUARD_WORD", "nonsense");
    logger_.clearTranscript();
    EXPECT_EQ(KelvraUpdate_CheckModeIn(kLoggerPort), link::kGuardWordMalformed);
    EXPECT_TRUE(settledHostBytes(logger_).empty());
}

// The caller learns why from the last error text, set deep in the link library's open, kept
// through the transport's busy retries and started afresh by the program's next call.
TEST_F(ModeSwitch, LastErrorTextTellsWhyAndBelongsToTheLastCall) {
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(kLoggerPort, platform::LineSettings{}, held), 0);
    EXPECT_EQ(KelvraUpdate_CheckModeOut(kLoggerPort), link::kPortBusy);
    EXPECT_NE(std::string(KelvraPlatform_LastErrorText()).find("held by another program"),
              std::string::npos)
        << KelvraPlatform_LastErrorText();
    platform::serialClose(held);

    EXPECT_EQ(KelvraUpdate_CheckModeOut(kLoggerPort), 0);
    EXPECT_STREQ(KelvraPlatform_LastErrorText(), "");

    test::EnvVar bad("KELVRA_GUARD_WORD", "A55A0FFG");
    EXPECT_EQ(KelvraUpdate_CheckModeIn(kLoggerPort), link::kGuardWordMalformed);
    const std::string guardText = KelvraPlatform_LastErrorText();
    EXPECT_EQ(guardText.rfind("KELVRA_GUARD_WORD=\"A55A0FFG\"", 0), 0u) << guardText;
}

TEST(ModeSwitchGuard, OverrideReachesTheWireInItsOrder) {
    sim::VirtualBus bus;
    test::EnvVar vbus("KELVRA_VBUS", bus.dir());
    sim::LoggerConfig config;
    config.com = kLoggerPort;
    config.guardWord = {0x12, 0x34, 0x56, 0x78};
    sim::Logger& logger = bus.addLogger(config);

    {
        // The default word is not this logger's: it refuses the request.
        test::EnvVar unset("KELVRA_GUARD_WORD", std::nullopt);
        EXPECT_EQ(CheckModeIn(kLoggerPort), link::kNak);
        EXPECT_FALSE(logger.rewriteMode());
    }
    logger.clearTranscript();
    test::EnvVar set("KELVRA_GUARD_WORD", "12345678");
    EXPECT_EQ(CheckModeIn(kLoggerPort), 0);
    EXPECT_TRUE(logger.rewriteMode());
    // 01+70+01+04+00+12+34+56+78 = 0x018A
    EXPECT_EQ(settledHostBytes(logger),
              (Bytes{0x00, 0x01, 0x70, 0x01, 0x04, 0x00, 0x12, 0x34, 0x56, 0x78, 0x8A, 0x01}));
}

TEST_F(ModeSwitch, MalformedGuardWordFailsWithoutTouchingThePort) {
    test::EnvVar set("KELVRA_GUARD_WORD", "A55A0FF");
    EXPECT_EQ(CheckModeIn(kLoggerPort), link::kGuardWordMalformed);
    EXPECT_EQ(counters().opens, 0);
    EXPECT_TRUE(settledHostBytes(logger_).empty());
    // Mode-out carries no guard word and goes on working.
    EXPECT_EQ(CheckModeOut(kLoggerPort), 0);
}

struct ResultCase {
    const char* name;
    std::vector<sim::AnswerFault> faults;
    int expected;
    bool recording = false;
    bool holdPort = false;
    bool failFlush = false;
    int port = kLoggerPort;
};

class ModeInResults : public ModeSwitch, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ModeInResults, GivesItsCode) {
    const ResultCase& c = GetParam();
    logger_.setAnswerFaults(c.faults);
    logger_.setRecording(c.recording);
    counters().failFlush = c.failFlush;
    platform::SerialHandle held = platform::kInvalidHandle;
    if (c.holdPort) {
        ASSERT_EQ(platform::serialOpen(kLoggerPort, platform::LineSettings{}, held), 0);
    }
    EXPECT_EQ(CheckModeIn(c.port), c.expected);
    if (c.expected == 0) {
        EXPECT_TRUE(logger_.rewriteMode());
    }
    EXPECT_EQ(counters().closes,
              counters().opens > 0 && !c.holdPort && c.port == kLoggerPort ? 1 : 0);
    platform::serialClose(held);
}

// -5 (a well-formed answer of other than 7 bytes) cannot occur here: the read asks for exactly
// 7 bytes, and anything shorter fails the length-field check first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeInResults,
    ::testing::Values(
        ResultCase{"accepted", {}, 0},
        ResultCase{"port_absent", {}, link::kPortNotPresent, false, false, false, 9},
        ResultCase{"port_busy", {}, link::kPortBusy, false, true},
        ResultCase{"flush_fails", {}, link::kSendFailed, false, false, true},
        ResultCase{"other_command", {{0x70, Kind::OtherCommand, 0x72, -1}}, link::kOtherCommand},
        ResultCase{"nak", {{0x70, Kind::Status, 0x15, -1}}, link::kNak},
        ResultCase{"unknown_status", {{0x70, Kind::Status, 0x00, -1}}, link::kUnknownStatus},
        ResultCase{"length_field", {{0x70, Kind::LengthField, 1, -1}}, link::kBadLengthField},
        ResultCase{"short_frame", {{0x70, Kind::Truncate, 1, -1}}, link::kBadLengthField},
        ResultCase{"long_frame", {{0x70, Kind::Extend, 2, -1}}, link::kBadLengthField},
        ResultCase{"checksum", {{0x70, Kind::BadChecksum, 0, -1}}, link::kBadChecksum},
        ResultCase{"status_13", {{0x70, Kind::Status, 0x13, -1}}, link::kStatus13},
        ResultCase{"silence", {{0x70, Kind::Silence, 0, -1}}, link::kNoAnswer},
        ResultCase{"status_0f", {{0x70, Kind::Status, 0x0F, -1}}, link::kBusyStatus},
        ResultCase{"recording", {}, link::kBusyStatus, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ModeSwitch, ModeOutResults) {
    logger_.setAnswerFaults({{0x71, Kind::OtherCommand, 0x70, -1}});
    EXPECT_EQ(CheckModeOut(kLoggerPort), link::kOtherCommand);
    logger_.setAnswerFaults({{0x71, Kind::Silence, 0, -1}});
    EXPECT_EQ(CheckModeOut(kLoggerPort), link::kNoAnswer);
    logger_.setAnswerFaults({});
    EXPECT_EQ(CheckModeOut(kLoggerPort), 0);
}

// A line whose answer starts with another byte than 0x01: played by the test on its own pty.
TEST_F(ModeSwitch, AnswerWithBadStartByte) {
    constexpr int kScripted = 9;
    test::ScriptedPort line(bus_.dir(), kScripted);
    auto result = std::async(std::launch::async, [] { return CheckModeIn(kScripted); });
    // The request frame; the wake-up byte before it is the line's business.
    const Bytes frame(kModeInWire.begin() + 1, kModeInWire.end());
    const Bytes got = line.receiveUntil(frame, 3000ms);
    ASSERT_GE(got.size(), frame.size());
    line.send({0x02, 0x70, 0x06, 0x00, 0x00, 0x78, 0x00});
    EXPECT_EQ(result.get(), link::kBadStart);
}

}  // namespace
}  // namespace kelvra::modeswitch
