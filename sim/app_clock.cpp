// Calendar arithmetic and the running clock of the simulated logger.
#include "sim/app_clock.h"

namespace kelvra::sim::detail::app {

namespace {

// Turns calendar fields into a count of hundredths of a second since 1970 and back, so that the
// clock advances by plain addition. A 16-byte record is range-checked on decoding, and
// LoggerClock::set stores it as a base count paired with a steady-clock instant. LoggerClock::read
// adds the time elapsed since that instant and splits the sum into fields again. The UTC and
// daylight offsets travel beside the count and never enter the arithmetic.
constexpr std::int64_t kHundredthsPerDay = 24 * 60 * 60 * 100;

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked; decodeClockRecord relies on || to
// test the month before it calls this.
unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

std::int32_t readOffset(std::span<const std::uint8_t> b) {
    return static_cast<std::int32_t>(readLe32(b.data()));
}

// Floor division, so that times before 1970 land on the right day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // For -1 hundredth over a day, the quotient truncates to 0 and the differing signs lower it to
    // -1. fromHundredths then has 8639999 left over, which is 23:59:59.99 on 1969-12-31.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

// Howard Hinnant's days_from_civil: eras of 400 years, years starting in March.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February become months 10 and 11 of the previous year, which puts the leap day
    // last. 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Leap days are taken out before the division by 365. On the last day of an era, doe 146096,
    // this gives 145999 / 365 = 399, where 146096 / 365 would give 400, one year too many.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::optional<ClockRecord> decodeClockRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kClockRecordSize) return std::nullopt;
    ClockRecord r;
    r.year = readLe16(bytes.data());
    r.month = bytes[2];
    r.day = bytes[3];
    r.hour = bytes[4];
    r.minute = bytes[5];
    r.second = bytes[6];
    r.hundredths = bytes[7];
    r.utcOffset = readOffset(bytes.subspan(8, 4));
    r.daylightOffset = readOffset(bytes.subspan(12, 4));
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > daysInMonth(r.year, r.month) ||
        r.hour > 23 || r.minute > 59 || r.second > 59 || r.hundredths > 99) {
        return std::nullopt;
    }
    return r;
}

Bytes encodeClockRecord(const ClockRecord& r) {
    Bytes out;
    appendLe16(out, r.year);
    out.insert(out.end(), {r.month, r.day, r.hour, r.minute, r.second, r.hundredths});
    appendLe32(out, static_cast<std::uint32_t>(r.utcOffset));
    appendLe32(out, static_cast<std::uint32_t>(r.daylightOffset));
    return out;
}

std::int64_t toHundredths(const ClockRecord& r) {
    const std::int64_t seconds = (r.hour * 60 + r.minute) * 60 + r.second;
    return daysFromCivil(r.year, r.month, r.day) * kHundredthsPerDay + seconds * 100 + r.hundredths;
}

ClockRecord fromHundredths(std::int64_t hundredths, std::int32_t utcOffset,
                           std::int32_t daylightOffset) {
    const std::int64_t days = floorDiv(hundredths, kHundredthsPerDay);
    std::int64_t rest = hundredths - days * kHundredthsPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    ClockRecord r;
    r.year = static_cast<std::uint16_t>(year);
    r.month = static_cast<std::uint8_t>(month);
    r.day = static_cast<std::uint8_t>(day);
    r.hundredths = static_cast<std::uint8_t>(rest % 100);
    rest /= 100;
    r.second = static_cast<std::uint8_t>(rest % 60);
    rest /= 60;
    r.minute = static_cast<std::uint8_t>(rest % 60);
    r.hour = static_cast<std::uint8_t>(rest / 60);
    r.utcOffset = utcOffset;
    r.daylightOffset = daylightOffset;
    return r;
}

LoggerClock::LoggerClock() : setAt_(Steady::now()) {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    base_ = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() / 10;
}

void LoggerClock::set(const ClockRecord& record, Steady::time_point now) {
    // The base count and its instant must change together, or read would add time that passed
    // before the setting.
    base_ = toHundredths(record);
    setAt_ = now;
    utcOffset_ = record.utcOffset;
    daylightOffset_ = record.daylightOffset;
}

ClockRecord LoggerClock::read(Steady::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - setAt_);
    // Elapsed time is rounded down, 1239 ms to 123 hundredths, but always measured from setAt_, so
    // repeated reads add up no rounding error.
    return fromHundredths(base_ + elapsed.count() / 10, utcOffset_, daylightOffset_);
}

}  // namespace kelvra::sim::detail::app
