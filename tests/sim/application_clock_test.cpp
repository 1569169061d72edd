// The simulated logger's clock: calendar arithmetic, the clock record's checks, and the 0x69
// set/read round trip on a running clock.
#include <gtest/gtest.h>

#include <thread>

#include "sim/application.h"
#include "tests/sim/application_util.h"

namespace kelvra::sim::testing {
namespace {

using detail::ApplicationFirmware;
namespace app = detail::app;

// Day 0 is 1 January 1970 and earlier days are negative. Each row is checked in both directions,
// so the two functions cannot share a wrong epoch unnoticed. The rows also pin the leap rule: 1
// March 2000 is 10957 + 31 + 29 = 11017, with a 29 February, while 1 March 2100 falls 59 days
// after its 1 January, without one.
TEST(CalendarArithmetic, KnownDays) {
    struct Case {
        std::int64_t year;
        unsigned month, day;
        std::int64_t days;
    };
    for (const Case c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 1, 1, 10957},
                         Case{2000, 3, 1, 11017}, Case{2024, 2, 29, 19782}, Case{2100, 3, 1, 47541},
                         Case{1600, 1, 1, -135140}}) {
        EXPECT_EQ(app::daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
        std::int64_t y = 0;
        unsigned m = 0, d = 0;
        app::civilFromDays(c.days, y, m, d);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
}

// A round trip alone would accept a date that both functions skip or misplace alike, so each day
// must also be the calendar successor of the one before. The range reaches some 2700 years to
// either side of 1970, years below zero included.
TEST(CalendarArithmetic, DaysRoundTripAndRunOnByOne) {
    std::int64_t prevYear = 0;
    unsigned prevMonth = 0, prevDay = 0;
    // Seeds the predecessor with the day just before the range; without it the first step would be
    // compared with the zeros above and fail.
    app::civilFromDays(-1000001, prevYear, prevMonth, prevDay);
    for (std::int64_t days = -1000000; days <= 1000000; days += 1) {
        std::int64_t y = 0;
        unsigned m = 0, d = 0;
        app::civilFromDays(days, y, m, d);
        ASSERT_EQ(app::daysFromCivil(y, m, d), days);
        // These three forms do not look at the length of a month: 30 April followed by 1 May and
        // 29 April followed by 1 May both pass. Leap days rest on the table of known days.
        const bool nextDay = y == prevYear && m == prevMonth && d == prevDay + 1;
        const bool nextMonth = y == prevYear && m == prevMonth + 1 && d == 1;
        const bool nextYear = y == prevYear + 1 && m == 1 && d == 1 && prevMonth == 12;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << y << "-" << m << "-" << d;
        prevYear = y;
        prevMonth = m;
        prevDay = d;
    }
}

// Builds the record without checking it, so impossible dates can be made too; the offsets come
// last and default to 0 for tests that are only about the date and time.
app::ClockRecord record(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                        std::uint8_t minute, std::uint8_t second, std::uint8_t hundredths,
                        std::int32_t utc = 0, std::int32_t dst = 0) {
    return {year, month, day, hour, minute, second, hundredths, utc, dst};
}

TEST(ClockRecord, ChecksTheDateAndTime) {
    struct Case {
        const char* what;
        app::ClockRecord record;
        bool valid;
    };
    // Each refused row breaks one field and keeps the rest in range, so a failure names the
    // missing check. The four February rows cover a common year, a leap year, a century that is
    // not one and a century that is.
    const Case cases[] = {
        {"end of 2021", record(2021, 12, 31, 23, 59, 59, 99), true},
        {"month 0", record(2021, 0, 1, 0, 0, 0, 0), false},
        {"month 13", record(2021, 13, 1, 0, 0, 0, 0), false},
        {"day 0", record(2021, 5, 0, 0, 0, 0, 0), false},
        {"31 April", record(2021, 4, 31, 0, 0, 0, 0), false},
        {"29 February 2021", record(2021, 2, 29, 0, 0, 0, 0), false},
        {"29 February 2024", record(2024, 2, 29, 0, 0, 0, 0), true},
        {"29 February 1900", record(1900, 2, 29, 0, 0, 0, 0), false},
        {"29 February 2000", record(2000, 2, 29, 0, 0, 0, 0), true},
        {"hour 24", record(2021, 5, 1, 24, 0, 0, 0), false},
        {"minute 60", record(2021, 5, 1, 0, 60, 0, 0), false},
        {"second 60", record(2021, 5, 1, 0, 0, 60, 0), false},
        {"hundredths 100", record(2021, 5, 1, 0, 0, 0, 100), false},
    };
    for (const Case& c : cases) {
        // The encoder must write an impossible date as it stands, in full length; the refusal then
        // comes from the decoder's field checks and not from the size.
        const Bytes bytes = app::encodeClockRecord(c.record);
        ASSERT_EQ(bytes.size(), 16u);
        const auto decoded = app::decodeClockRecord(bytes);
        EXPECT_EQ(decoded.has_value(), c.valid) << c.what;
        if (decoded) {
            EXPECT_EQ(*decoded, c.record) << c.what;
        }
    }
    // The length must be exactly 16: one byte fewer or one more is refused even though the date
    // itself is valid.
    const Bytes good = app::encodeClockRecord(record(2021, 5, 1, 0, 0, 0, 0));
    EXPECT_FALSE(app::decodeClockRecord(std::span(good).first(15)));
    EXPECT_FALSE(app::decodeClockRecord(cat(good, {0})));
}

// The year takes two bytes, low byte first (0xE5 0x07 is 0x07E5, 2021), then month to hundredths
// one byte each, then two signed 32-bit offsets: 2 + 6 + 8 = 16. The negative offset shows the
// sign: -3600 is 0xFFFFF1F0, sent as F0 F1 FF FF.
TEST(ClockRecord, WireLayoutAndCarry) {
    const auto end2021 = record(2021, 12, 31, 23, 59, 59, 99, 3600, -3600);
    EXPECT_EQ(app::encodeClockRecord(end2021),
              (Bytes{0xE5, 0x07, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x63, 0x10, 0x0E, 0x00, 0x00, 0xF0,
                     0xF1, 0xFF, 0xFF}));
    // One hundredth more has to carry through every field up to the year. The offsets are passed
    // beside the count and come back unchanged.
    EXPECT_EQ(app::fromHundredths(app::toHundredths(end2021) + 1, 3600, -3600),
              record(2022, 1, 1, 0, 0, 0, 0, 3600, -3600));
    // 23:59:59.50 plus 50 hundredths is midnight exactly, and in 2024 that leads to 29 February,
    // not to March.
    EXPECT_EQ(
        app::fromHundredths(app::toHundredths(record(2024, 2, 28, 23, 59, 59, 50)) + 50, 0, 0),
        record(2024, 2, 29, 0, 0, 0, 0));
}

// Reads the clock with sub-code 1 and returns it in hundredths. A bad answer is recorded as a test
// failure, returns 0 and leaves `out` untouched; EXPECT is used because ASSERT cannot return from
// a function with a result.
std::int64_t readClock(ApplicationFirmware& fw, app::ClockRecord* out = nullptr) {
    const Bytes got = ask(fw, frame(0x69, 1));
    EXPECT_EQ(got.size(), 23u);
    // Guards the fixed offsets below: 5 bytes of head, 16 of record and 2 of checksum make 23.
    if (got.size() != 23u) return 0;
    EXPECT_EQ(got, frame(0x69, 0x06, Bytes(got.begin() + 5, got.begin() + 21)));
    const auto decoded = app::decodeClockRecord(std::span(got).subspan(5, 16));
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return 0;
    if (out) *out = *decoded;
    return app::toHundredths(*decoded);
}

// Generous: the machine may be loaded; the clock must only not be off by minutes.
constexpr std::int64_t kSlackHundredths = 500;

// The literal request checks the frame without help from frame(): its last two bytes, BD 02, are
// the sum 0x02BD of all bytes before them, the leading 0x01 included.
TEST(LoggerClock, SetThenReadRoundTripAndItRuns) {
    ApplicationFirmware fw{LoggerConfig{}};
    const auto set = record(2021, 12, 31, 23, 59, 59, 0, 32400, 3600);
    // The literal request of 31 Dec 2021 23:59:59.99 at UTC+1 first, then the record above.
    EXPECT_EQ(ask(fw, {0x01, 0x69, 0x00, 0x10, 0x00, 0xE5, 0x07, 0x0C, 0x1F, 0x17, 0x3B, 0x3B,
                       0x63, 0x10, 0x0E, 0x00, 0x00, 0x10, 0x0E, 0x00, 0x00, 0xBD, 0x02}),
              frame(0x69, 0x06));
    // Replaces the time just set and puts the clock one second before the new year, so the turn
    // can be watched in a short test.
    EXPECT_EQ(ask(fw, frame(0x69, 0, app::encodeClockRecord(set))), frame(0x69, 0x06));

    app::ClockRecord now;
    const std::int64_t first = readClock(fw, &now);
    EXPECT_GE(first, app::toHundredths(set));
    EXPECT_LT(first, app::toHundredths(set) + kSlackHundredths);
    EXPECT_EQ(now.utcOffset, 32400);
    EXPECT_EQ(now.daylightOffset, 3600);

    // The clock runs: within a generous while the year turns, and never faster than real time.
    const auto began = std::chrono::steady_clock::now();
    // Bounds the wait, so a clock that stands still fails the year check below and does not hang
    // the test.
    const auto giveUp = began + std::chrono::seconds(20);
    std::int64_t later = first;
    while (now.year != 2022 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        later = readClock(fw, &now);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    EXPECT_EQ(now.year, 2022);
    EXPECT_EQ(now.month, 1);
    EXPECT_GE(later - first, 1);
    // Milliseconds divided by 10 are hundredths: after 1000 ms of waiting the clock may have
    // gained at most 100 + 500. The slack also covers the time between the first reading and
    // `began`.
    EXPECT_LE(later - first, waited.count() / 10 + kSlackHundredths);
}

TEST(LoggerClock, BadRequestsLeaveTheClockAlone) {
    ApplicationFirmware fw{LoggerConfig{}};
    const auto set = record(2030, 6, 15, 10, 20, 30, 0);
    // Has to succeed, since the bounds at the end only mean something if the clock started from
    // this time.
    ASSERT_EQ(ask(fw, frame(0x69, 0, app::encodeClockRecord(set))), frame(0x69, 0x06));
    const Bytes good = app::encodeClockRecord(set);
    Bytes month13 = good;
    // Byte 2 is the month, after the two bytes of the year.
    month13[2] = 13;
    const Bytes requests[] = {frame(0x69, 0, month13),
                              frame(0x69, 0, Bytes(good.begin(), good.end() - 1)), frame(0x69, 0),
                              frame(0x69, 2)};
    // The other three requests are a record one byte short, a set request with no record and an
    // unknown sub-code. All are sent before the clock is read, so a change by one of them shows in
    // that single reading.
    for (const Bytes& request : requests) EXPECT_EQ(ask(fw, request), frame(0x69, 0x15));
    const std::int64_t now = readClock(fw);
    EXPECT_GE(now, app::toHundredths(set));
    EXPECT_LT(now, app::toHundredths(set) + kSlackHundredths);
}

TEST(LoggerClock, StartsAtTheSystemClockInUtc) {
    ApplicationFirmware fw{LoggerConfig{}};
    const auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    app::ClockRecord now;
    const std::int64_t logger = readClock(fw, &now);
    // Both sides count from 1970 in hundredths. The system time is taken first, so the logger is
    // normally a little ahead; the absolute value also allows it to be behind.
    EXPECT_LT(std::llabs(logger - system.count() / 10), kSlackHundredths);
    EXPECT_EQ(now.utcOffset, 0);
    EXPECT_EQ(now.daylightOffset, 0);
}

}  // namespace
}  // namespace kelvra::sim::testing
