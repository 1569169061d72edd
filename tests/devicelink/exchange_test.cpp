// The exchange against the simulated logger: busy opens and the open flag, flushes before every
// frame, the wake-up byte, and the standard exchange closing every handle it opened.
#include <gtest/gtest.h>

#include "KelvraPlatform.h"
#include "devicelink/exchange.h"
#include "devicelink/trace.h"
#include "platform/serial.h"
#include "tests/common/sim_support.h"

namespace kelvra::link {
namespace {

using test::Bytes;
using test::counters;
using test::hostBytes;
using test::kLoggerPort;
using test::settledHostBytes;
using namespace std::chrono_literals;

const Bytes kModeOut{0x01, 0x71, 0x00, 0x00, 0x00, 0x72, 0x00};
const Bytes kModeOutAck{0x01, 0x71, 0x06, 0x00, 0x00, 0x78, 0x00};

class Transport : public test::SimLogger {};

TEST_F(Transport, OpensAndClosesAPresentPort) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    EXPECT_NE(handle, 0u);
    ClosePort(handle);
    EXPECT_EQ(counters().opens, 1);
}

TEST_F(Transport, AbsentPortGivesMinusTwoAndLeavesTheHandle) {
    std::uint32_t handle = 77;
    EXPECT_EQ(OpenCommPort(kLoggerPort + 1, handle), kPortNotPresent);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(counters().opens, 1);
}

TEST_F(Transport, BusyPortIsTriedExactlyThreeTimes) {
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(kLoggerPort, platform::LineSettings{}, held), 0);
    std::uint32_t handle = 77;
    EXPECT_EQ(OpenCommPort(kLoggerPort, handle), kPortBusy);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(counters().opens, 3);
    platform::serialClose(held);
    EXPECT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    ClosePort(handle);
}

// Thread A is held inside the link library's open (its flag set) until thread B has gone round
// its wait loop many times. B's waiting must not use up its three attempts.
struct OpenRace {
    std::atomic<bool> firstInside{false};
    std::atomic<int> waiterPumps{0};
    std::atomic<int> calls{0};
};
OpenRace g_race;
thread_local int t_opens = 0;

int heldOpen(int port, unsigned int rx, unsigned int tx, unsigned int baud, unsigned int* handle) {
    ++t_opens;
    if (g_race.calls++ == 0) {
        g_race.firstInside = true;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (g_race.waiterPumps < 30 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return RealLinkOps().open(port, rx, tx, baud, handle);
}

TEST_F(Transport, WaitingForAnotherThreadsOpenCountsNoAttempt) {
    static const LinkOps ops{heldOpen, RealLinkOps().flush, RealLinkOps().write, RealLinkOps().read,
                             RealLinkOps().close};
    SetLinkOpsForTest(&ops);
    platform::SerialHandle held = platform::kInvalidHandle;
    ASSERT_EQ(platform::serialOpen(kLoggerPort, platform::LineSettings{}, held), 0);

    int firstResult = 0, firstOpens = 0, waiterResult = 0, waiterOpens = 0;
    std::thread first([&] {
        std::uint32_t handle = 0;
        firstResult = OpenCommPort(kLoggerPort, handle);
        firstOpens = t_opens;
    });
    while (!g_race.firstInside) std::this_thread::sleep_for(1ms);
    std::thread waiter([&] {
        KelvraPlatform_SetMessagePump([](void*) { g_race.waiterPumps++; }, nullptr);
        std::uint32_t handle = 0;
        waiterResult = OpenCommPort(kLoggerPort, handle);
        waiterOpens = t_opens;
        KelvraPlatform_SetMessagePump(nullptr, nullptr);
    });
    first.join();
    waiter.join();
    platform::serialClose(held);

    EXPECT_GE(g_race.waiterPumps, 30);  // the waiter did go round while the flag was set
    EXPECT_EQ(firstResult, kPortBusy);
    EXPECT_EQ(waiterResult, kPortBusy);
    EXPECT_EQ(firstOpens, 3);
    EXPECT_EQ(waiterOpens, 3);
}

TEST_F(Transport, SendFlushesReceiveThenTransmitAndWritesTheFrame) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    EXPECT_EQ(SendCommand(handle, 0x71, 0x00, nullptr, 0, false), 7);
    EXPECT_EQ(counters().flushSelectors, (std::vector<int>{1, 0}));
    EXPECT_EQ(settledHostBytes(logger_), kModeOut);
    ClosePort(handle);
}

TEST_F(Transport, WakeUpByteGoesFirst) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    EXPECT_EQ(SendCommand(handle, 0x71, 0x00, nullptr, 0, true), 7);
    Bytes expected{0x00};
    expected.insert(expected.end(), kModeOut.begin(), kModeOut.end());
    EXPECT_EQ(settledHostBytes(logger_), expected);
    ClosePort(handle);
}

TEST_F(Transport, MissingPayloadIsSentAsZeros) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    EXPECT_EQ(SendCommand(handle, 0x42, 0x03, nullptr, 3, false), 10);
    EXPECT_EQ(settledHostBytes(logger_),
              (Bytes{0x01, 0x42, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x49, 0x00}));
    ClosePort(handle);
}

TEST_F(Transport, FailedFlushSendsNoFrame) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    counters().failFlush = true;
    EXPECT_EQ(SendCommand(handle, 0x71, 0x00, nullptr, 0, true), kSendFailed);
    // The wake-up byte asked for has gone out; the frame has not.
    EXPECT_EQ(settledHostBytes(logger_), Bytes{0x00});
    ClosePort(handle);
}

TEST_F(Transport, ClosedHandleSendsNothing) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    ClosePort(handle);
    EXPECT_EQ(SendCommand(handle, 0x71, 0x00, nullptr, 0, false), kSendFailed);
    EXPECT_TRUE(settledHostBytes(logger_).empty());
}

TEST_F(Transport, OversizedPayloadIsRefusedBeforeTheLine) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    const Bytes payload(kMaxPayload + 1, 0x11);
    EXPECT_EQ(SendCommand(handle, 0x54, 0x00, payload.data(),
                          static_cast<std::uint16_t>(payload.size()), false),
              kSendFailed);
    EXPECT_EQ(counters().flushes, 0);
    ClosePort(handle);
}

// What the frame write reports decides the send's result; a frame cut short is a failed send.
struct WriteCase {
    const char* name;
    int writeResult;
    int expected;
};

int g_writeResult = 0;

class SendWriteResults : public Transport, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SendWriteResults, MapToTheSendResult) {
    static const LinkOps ops{
        RealLinkOps().open, RealLinkOps().flush,
        [](unsigned int, const unsigned char*, unsigned int) { return g_writeResult; },
        RealLinkOps().read, RealLinkOps().close};
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    SetLinkOpsForTest(&ops);
    g_writeResult = GetParam().writeResult;
    EXPECT_EQ(SendCommand(handle, 0x71, 0x00, nullptr, 0, false), GetParam().expected);
    ClosePort(handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendWriteResults,
                         ::testing::Values(WriteCase{"whole_frame", 7, 7},
                                           WriteCase{"write_failed", -6, kSendFailed},
                                           WriteCase{"other_failure_passed_on", -1, -1},
                                           WriteCase{"cut_short", 3, kSendFailed},
                                           WriteCase{"nothing_written", 0, kSendFailed}),
                         [](const auto& p) { return std::string(p.param.name); });

struct ExchangeCase {
    const char* name;
    bool failFlush;
    std::vector<sim::AnswerFault> faults;
    int expected;
    Bytes answer;
};

class StandardExchangeTable : public Transport,
                              public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(StandardExchangeTable, ResultAndEveryHandleClosedOnce) {
    const ExchangeCase& c = GetParam();
    logger_.setAnswerFaults(c.faults);
    counters().failFlush = c.failFlush;
    Exchange exchange;
    exchange.command = 0x71;
    std::array<std::uint8_t, 16> answer;
    answer.fill(0xEE);
    std::size_t received = 99;
    EXPECT_EQ(StandardExchange(kLoggerPort, exchange, answer, received), c.expected);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(received)),
              c.answer);
    EXPECT_EQ(counters().opens, 1);
    EXPECT_EQ(counters().closes, 1);
}

using Kind = sim::AnswerFault::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardExchangeTable,
    ::testing::Values(ExchangeCase{"good", false, {}, 0, kModeOutAck},
                      ExchangeCase{"flush_fails", true, {}, kSendFailed, {}},
                      ExchangeCase{"silence", false, {{0x71, Kind::Silence, 0, -1}}, kNoAnswer, {}},
                      ExchangeCase{"nak",
                                   false,
                                   {{0x71, Kind::Status, 0x15, -1}},
                                   kNak,
                                   {0x01, 0x71, 0x15, 0x00, 0x00, 0x87, 0x00}},
                      ExchangeCase{"bad_checksum",
                                   false,
                                   {{0x71, Kind::BadChecksum, 0, -1}},
                                   kBadChecksum,
                                   {0x01, 0x71, 0x06, 0x00, 0x00, 0x79, 0x00}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Transport, SeveralExchangesUnderOneOpen) {
    std::uint32_t handle = 0;
    ASSERT_EQ(OpenCommPort(kLoggerPort, handle), 0);
    Exchange exchange;
    exchange.command = 0x71;
    std::array<std::uint8_t, 7> answer{};
    std::size_t received = 0;
    EXPECT_EQ(ExchangeOnOpenPort(handle, exchange, answer, received), 0);
    EXPECT_EQ(ExchangeOnOpenPort(handle, exchange, answer, received), 0);
    EXPECT_EQ(received, 7u);
    EXPECT_EQ(counters().closes, 0);  // the caller closes
    ClosePort(handle);
    Bytes twice = kModeOut;
    twice.insert(twice.end(), kModeOut.begin(), kModeOut.end());
    EXPECT_EQ(hostBytes(logger_), twice);
}

TEST_F(Transport, ExchangeTracesTheFrameAndTheAnswer) {
    test::TempDir runtime;
    test::EnvVar xdg("XDG_RUNTIME_DIR", runtime.str());
    test::TraceSink sink(runtime.str() + "/Tracelight");
    SetTraceEnabled(true);
    Exchange exchange;
    exchange.command = 0x71;
    std::array<std::uint8_t, 7> answer{};
    std::size_t received = 0;
    EXPECT_EQ(StandardExchange(kLoggerPort, exchange, answer, received), 0);
    SetTraceEnabled(false);
    std::vector<std::string> lines;
    for (const auto& record : sink.drain()) lines.push_back(test::lineOf(record));
    const std::string start = "=========== Communication Start ==========";
    const std::string end = "------------------------------------------";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"** [71]Command Send **", start, "01 71 00 00 00 72 00 ",
                                        end, start, "01 71 06 00 00 78 00 ", end}));
}

}  // namespace
}  // namespace kelvra::link
