// The clock text's carry and the clock record, without a logger.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <optional>
#include <string>

#include "devicecom/clock.h"

namespace kelvra::com {
namespace {

// Pins the process time zone for one test and restores the previous one.
class TimeZone {
public:
    // Changes state of the whole process, so tests that use it must not run in parallel threads.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take over the new TZ value; changing the variable alone need not
        // affect later conversions.
        tzset();
    }
    ~TimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Needed after the restore as well, or later tests could still convert by this test's
        // zone.
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

// The text is year, month, day, hour, minute, second and hundredths, 16 characters in all;
// elapsedMs is the time added to it.
struct CarryCase {
    const char* name;
    const char* zone;
    const char* text;
    std::uint32_t elapsedMs;
    const char* expected;
};

class AdjustClockTextTest : public ::testing::TestWithParam<CarryCase> {};

TEST_P(AdjustClockTextTest, CarriesByLocalRules) {
    const CarryCase& c = GetParam();
    // A first letter U or C marks the rule strings, which carry their own rules in TZ. Other zones
    // need a file on the machine, so a new database zone starting with either letter would miss
    // this check.
    if (c.zone[0] != 'U' && c.zone[0] != 'C' &&
        !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.zone)) {
        GTEST_SKIP() << "no time-zone data for " << c.zone << "; the rule-string case covers it";
    }
    TimeZone zone(c.zone);
    const auto adjusted = AdjustClockText(c.text, c.elapsedMs);
    ASSERT_TRUE(adjusted.has_value());
    EXPECT_EQ(*adjusted, c.expected);
}

// Worked example: 12:00:00.50 plus 2345 ms is 2845 ms past the minute, giving second 02 and
// hundredths 84; the last 5 ms are dropped. In spring, 01:59:59.99 plus 20 ms becomes 03:00:00.01,
// because the local hour from two to three does not exist that day.
INSTANTIATE_TEST_SUITE_P(
    Carries, AdjustClockTextTest,
    ::testing::Values(
        CarryCase{"NoElapsedKeepsTime", "UTC0", "2021123123595999", 0, "2021123123595999"},
        CarryCase{"TwentyMsCarriesToNewYear", "UTC0", "2021123123595999", 20, "2022010100000001"},
        CarryCase{"ExactlyOneSecondCarries", "UTC0", "2021061512595999", 10, "2021061513000000"},
        CarryCase{"SecondsAndHundredths", "UTC0", "2021061512000050", 2345, "2021061512000284"},
        CarryCase{"Month13IsNextJanuary", "UTC0", "2021131512000000", 0, "2022011512000000"},
        CarryCase{"OneDayLater", "UTC0", "2024022812000000", 86400000, "2024022912000000"},
        CarryCase{"NoHundredthsDigitsReadAsZero", "UTC0", "20210615120000xx", 0,
                  "2021061512000000"},
        CarryCase{"SpringForwardInBerlin", "Europe/Berlin", "2021032801595999", 20,
                  "2021032803000001"},
        CarryCase{"SpringForwardByRuleString", "CET-1CEST,M3.5.0,M10.5.0/3", "2021032801595999", 20,
                  "2021032803000001"},
        // One hour and 20 ms after 01:59:59.99 summer time is 02:00:00.01 winter time.
        CarryCase{"FallBackByRuleString", "CET-1CEST,M3.5.0,M10.5.0/3", "2021103101595999", 3600020,
                  "2021103102000001"},
        CarryCase{"SummerTimeInBerlinUnchanged", "Europe/Berlin", "2021071214301005", 0,
                  "2021071214301005"}),
    [](const ::testing::TestParamInfo<CarryCase>& p) { return std::string(p.param.name); });

// The six numbers run from year to second. Hundredths are not among them: the table above accepts
// xx there as zero.
TEST(AdjustClockText, RefusesTextWithoutSixNumbers) {
    TimeZone zone("UTC0");
    EXPECT_FALSE(AdjustClockText("2021ab3123595999", 0).has_value());
    EXPECT_FALSE(AdjustClockText("                ", 0).has_value());
    EXPECT_FALSE(AdjustClockText("2021", 0).has_value());  // shorter than a clock text
}

// 2021 is 0x07E5, stored as E5 07. The negative offset is in two's complement: -7200 is
// 0xFFFFE3E0, stored as E0 E3 FF FF.
TEST(MakeClockRecord, LaysOutFieldsLittleEndian) {
    const auto record = MakeClockRecord("2021123123595999", 3600, -7200);
    ASSERT_TRUE(record.has_value());
    const ClockRecord expected{0xE5, 0x07, 12,   31,   23,   59,   59,   99,
                               0x10, 0x0E, 0x00, 0x00, 0xE0, 0xE3, 0xFF, 0xFF};
    EXPECT_EQ(*record, expected);
}

struct BoundCase {
    const char* text;
    bool accepted;
};

class ClockRecordBounds : public ::testing::TestWithParam<BoundCase> {};

// Pairs the last accepted value with the first refused one: month 12 and 13, day 31 and 32, hour
// 24 and 25, minute 60 and 61. Second 60 passes in the same text as minute 60. These limits are
// wider than a real clock's, and nothing is carried here, unlike in AdjustClockText.
TEST_P(ClockRecordBounds, InclusiveUpperBounds) {
    EXPECT_EQ(MakeClockRecord(GetParam().text, 0, 0).has_value(), GetParam().accepted)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ClockRecordBounds,
    ::testing::Values(BoundCase{"2021120100000000", true}, BoundCase{"2021130100000000", false},
                      BoundCase{"2021013100000000", true}, BoundCase{"2021013200000000", false},
                      BoundCase{"2021010124000000", true}, BoundCase{"2021010125000000", false},
                      BoundCase{"2021010100606000", true}, BoundCase{"2021010100610000", false},
                      BoundCase{"2021010100006100", false}, BoundCase{"2021x10100000000", false}));

TEST(ClockTextOf, TwoDigitFieldsAndZeroTail) {
    // Eight bytes are given and the rest are zero. Single-digit values show the padding: month 7
    // must come out as 07.
    const std::uint8_t record[16] = {0xE6, 0x07, 7, 4, 9, 8, 6, 5};
    const auto text = ClockTextOf(record);
    EXPECT_EQ(std::string(text.data(), 16), "2022070409080605");
    for (std::size_t i = 16; i < text.size(); ++i) EXPECT_EQ(text[i], 0) << i;
}

}  // namespace
}  // namespace kelvra::com
