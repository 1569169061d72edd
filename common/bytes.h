// Small conversions every layer needs: hex digits, little-endian fields of the logger's frames,
// and named time limits as the millisecond counts the C interfaces take. Plain C++, no OS.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kelvra {

// Value of one hex digit (either case), or -1 for any other character.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four hex digits (either case), as USB vendor and product ids are written.
constexpr bool parseHex4(std::string_view text, std::uint16_t& value) {
    if (text.size() != 4) return false;
    std::uint16_t parsed = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return false;
        parsed = static_cast<std::uint16_t>((parsed << 4) | digit);
    }
    value = parsed;
    return true;
}

// Multi-byte fields on the device link are little-endian.
constexpr std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
constexpr void writeLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void writeLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A named pause or limit as the millisecond count that link and serial calls take.
constexpr std::uint32_t ms(std::chrono::milliseconds value) {
    return static_cast<std::uint32_t>(value.count());
}

}  // namespace kelvra
