// Setting and reading the logger's clock through the simulator.
#include <cstring>
#include <string>

#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Sets and reads the clock through the exports and checks both ends: the request that reached the
// simulated logger and the text and offsets that come back. The fixture identifies the device once
// and clears the transcript before each test, so ClockSet finds the request of the current test.
// The parameterized suite repeats the set and read for several text lengths.
sim::LoggerConfig ClockLogger() {
    sim::LoggerConfig config;
    config.com = 6;
    config.deviceId = 0x00F6F6F6;
    return config;
}

class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(ClockLogger());
        Fresh(*logger_);
        static const unsigned int id = Identify(ClockLogger().com);
        id_ = id;
        logger_->clearTranscript();
    }
    // Finds the first clock-setting request, command 0x69 with sub-code 0, or gives null if none
    // was sent. The pointer refers into requests_, so the next call to this method invalidates it.
    const Request* ClockSet() {
        requests_ = RequestsTo(*logger_);
        for (const auto& r : requests_) {
            if (r.command == 0x69 && r.subCode == 0) return &r;
        }
        return nullptr;
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
    std::vector<Request> requests_;
};

TEST_F(Clock, SetTimeReachesTheLoggerAndReadsBack) {
    ASSERT_EQ(VxKelvraCom_SetTime(id_, "2030061512000000", 3600, 3600), 0);
    const Request* set = ClockSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->payload.size(), 16u);
    // Only year, month, day and hour are compared; minute, second and hundredths in bytes 5 to 7
    // are left out.
    const std::vector<std::uint8_t> date(set->payload.begin(), set->payload.begin() + 5);
    // The year is little-endian: 0x07EE is 2030.
    EXPECT_EQ(date, (std::vector<std::uint8_t>{0xEE, 0x07, 6, 15, 12}));
    const std::vector<std::uint8_t> offsets(set->payload.begin() + 8, set->payload.end());
    // Both offsets are 32-bit little-endian: 3600 is 0x0E10, sent as 10 0E 00 00.
    EXPECT_EQ(offsets, (std::vector<std::uint8_t>{0x10, 0x0E, 0, 0, 0x10, 0x0E, 0, 0}));

    CanaryBuffer text(17);
    int utc = 0, daylight = 0;
    ASSERT_EQ(VxKelvraCom_GetTime(id_, text.chars(), 17, &utc, &daylight), 0);
    // The logger's clock runs on: the minute is still the one that was set.
    EXPECT_EQ(std::string(text.chars(), 12), "203006151200");
    EXPECT_EQ(text.chars()[16], '\0');
    EXPECT_EQ(utc, 3600);
    EXPECT_EQ(daylight, 3600);
    EXPECT_TRUE(text.canaryIntact());
}

// MakeClockRecord alone refuses month 13, so the text must be normalised before the record is
// built.
TEST_F(Clock, MonthThirteenSetsJanuaryOfTheNextYear) {
    ASSERT_EQ(VxKelvraCom_SetTime(id_, "2030131012000000", 0, 0), 0);
    const Request* set = ClockSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->payload[0] | (set->payload[1] << 8), 2031);
    EXPECT_EQ(set->payload[2], 1);
    EXPECT_EQ(set->payload[3], 10);
}

TEST_F(Clock, UnusableClockTextIsMinus30AndNothingIsSent) {
    EXPECT_EQ(VxKelvraCom_SetTime(id_, "2030ab1012000000", 0, 0), -30);
    EXPECT_TRUE(NothingSent(*logger_));
}

TEST_F(Clock, ExchangeFailureOfSetTimeIsReported) {
    // The fault is tied to the clock command, so the call gets an answer with an error status,
    // reported as -8.
    logger_->setAnswerFaults({{0x69, sim::AnswerFault::Kind::Status, 0x15, 1}});
    EXPECT_EQ(VxKelvraCom_SetTime(id_, "2030061512000000", 0, 0), -8);
}

class GetTimeLength : public Clock, public ::testing::WithParamInterface<int> {};

// Lengths below 17 leave no room for a terminator: 10 gives ten digits and nothing else, 17 adds
// one zero and 32 adds sixteen. Only digits are checked, because the running clock soon passes
// into 2030.
TEST_P(GetTimeLength, CopiesExactlyTextLengthBytes) {
    const int length = GetParam();
    ASSERT_EQ(VxKelvraCom_SetTime(id_, "2029123123595999", 0, 0), 0);
    // The fill 0x77 is neither a digit nor zero, so a byte left unwritten fails one of the two
    // loops.
    CanaryBuffer text(static_cast<std::size_t>(length), 0x77);
    int utc = 1, daylight = 1;
    ASSERT_EQ(VxKelvraCom_GetTime(id_, text.chars(), length, &utc, &daylight), 0);
    const auto bytes = text.contents();
    for (int i = 0; i < length && i < 16; ++i) {
        EXPECT_TRUE(bytes[static_cast<std::size_t>(i)] >= '0' &&
                    bytes[static_cast<std::size_t>(i)] <= '9')
            << i;
    }
    for (int i = 16; i < length; ++i) EXPECT_EQ(bytes[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_TRUE(text.canaryIntact());
    // The read goes out without payload, sub-code 1.
    const auto requests = RequestsTo(*logger_);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, 0x69);
    EXPECT_EQ(requests.back().subCode, 1);
    EXPECT_TRUE(requests.back().payload.empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, GetTimeLength, ::testing::Values(0, 10, 16, 17, 32));

}  // namespace
}  // namespace kelvra::com::test
