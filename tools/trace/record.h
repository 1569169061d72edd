// Reading the trace records that the device libraries send: 296 bytes, little-endian,
// int64 seconds at 0, UTF-16LE source at 8 (64 units), UTF-16LE line at 136 (80 units).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvra::trace {

inline constexpr std::size_t kRecordSize = 296;

struct Record {
    std::int64_t seconds = 0;
    std::string source;  // UTF-8
    std::string line;    // UTF-8
};

// nullopt unless the datagram is exactly one record.
std::optional<Record> DecodeRecord(std::span<const std::uint8_t> datagram);

// UTF-16LE units up to the first NUL (or the end) as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

// "<local time> <source> <line>", the time as YYYY-MM-DD HH:MM:SS in the local time zone.
std::string FormatRecord(const Record& record);

}  // namespace kelvra::trace
