// The logger's clock: the 16-digit clock text, its carry by an elapsed time, and the clock record.
//
// Clock text: YYYYMMDDhhmmsscc, local time, ASCII digits, no terminator, e.g. "2021123123595999".
// Clock record (payload of 0x69 sub-code 0, and of the answer to sub-code 1), little-endian:
//   year (2) | month | day | hour | minute | second | hundredths | UTC offset s (4, signed) |
//   daylight offset s (4, signed)
// e.g. 31 Dec 2021 23:59:59.99, UTC+1, no daylight saving:
//   E5 07 0C 1F 17 3B 3B 63 10 0E 00 00 00 00 00 00
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::com {

inline constexpr std::size_t kClockTextLength = 16;
inline constexpr std::size_t kClockRecordLength = 16;
inline constexpr std::size_t kClockTextBuffer = 32;  // GetTime copies at most this much

using ClockRecord = std::array<std::uint8_t, kClockRecordLength>;

// Moves the clock text forward by elapsedMs, carrying hundredths into seconds and on up to the
// year by the local time-zone rules of this computer. nullopt when the text has fewer than six
// numbers in its first 14 characters or the time is outside what the local-time conversion covers.
std::optional<std::string> AdjustClockText(std::string_view clockText, std::uint32_t elapsedMs);

// The clock record for an adjusted clock text; nullopt when the text does not give seven numbers
// within month <= 12, day <= 31, hour <= 24, minute <= 60, second <= 60, hundredths <= 100.
std::optional<ClockRecord> MakeClockRecord(std::string_view clockText, std::int32_t utcOffset,
                                           std::int32_t daylightOffset);

// The clock text of a clock record, in a 32-byte buffer whose bytes after the 16 digits are zero.
std::array<char, kClockTextBuffer> ClockTextOf(const std::uint8_t* record);

}  // namespace kelvra::com
