// The logger's real-time clock and its 16-byte clock record (command 0x69), little-endian:
//   year (2) | month | day | hour | minute | second | hundredths | UTC offset (4, signed, s)
//   | daylight offset (4, signed, s)
// Example, 31 Dec 2021 23:59:59.99 at UTC+1, no daylight saving:
//   E5 07 0C 1F 17 3B 3B 63 10 0E 00 00 00 00 00 00
// The clock keeps local time as the host set it; the offsets are stored and given back as they
// came. It runs on the steady clock, so calendar arithmetic is plain (no time zone rules).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/app_frame.h"

namespace kelvra::sim::detail::app {

inline constexpr std::size_t kClockRecordSize = 16;

struct ClockRecord {
    std::uint16_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t hundredths = 0;
    std::int32_t utcOffset = 0;
    std::int32_t daylightOffset = 0;
    bool operator==(const ClockRecord&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

// nullopt unless 16 bytes holding a real date and time (month 1-12, day within the month,
// hour < 24, minute and second < 60, hundredths < 100).
std::optional<ClockRecord> decodeClockRecord(std::span<const std::uint8_t> bytes);
Bytes encodeClockRecord(const ClockRecord& record);

// Hundredths of a second since 1970-01-01 00:00 of the record's date and time, and back.
std::int64_t toHundredths(const ClockRecord& record);
ClockRecord fromHundredths(std::int64_t hundredths, std::int32_t utcOffset,
                           std::int32_t daylightOffset);

class LoggerClock {
public:
    using Steady = std::chrono::steady_clock;

    // Starts at the system clock's UTC time, offsets 0.
    LoggerClock();
    void set(const ClockRecord& record, Steady::time_point now);
    ClockRecord read(Steady::time_point now) const;

private:
    std::int64_t base_ = 0;  // hundredths at setAt_
    Steady::time_point setAt_;
    std::int32_t utcOffset_ = 0;
    std::int32_t daylightOffset_ = 0;
};

}  // namespace kelvra::sim::detail::app
