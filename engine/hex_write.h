// Intel HEX from a flat image: the writer of the tests, the benchmarks and the sample firmware.
//
// Each record is one line, the fields of engine/hex.h in upper-case hex digits, e.g.
//   ":0400100001020304E2"   01 02 03 04 at 0x0010
//   ":020000040001F9"       linear base 0x00010000 (type 04)
//   ":020000021000EC"       segment base 0x1000 × 16 = 0x00010000 (type 02)
//   ":00000001FF"           end of file
// A data record never crosses a 64 KiB boundary: its 16-bit address plus the base in force is
// the address of every byte in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvra::engine {

enum class HexLineEnd { CrLf, Lf };
// How addresses above 64 KiB are reached: type 04 records (the upper 16 bits) or type 02
// records (a paragraph number, up to 1 MiB + 64 KiB).
enum class HexAddressing { Linear, Segment };

struct HexLayout {
    std::size_t perRecord = 16;  // data bytes per record, 1 to 255 (16 or 32 in common files)
    HexLineEnd lineEnd = HexLineEnd::CrLf;
    HexAddressing addressing = HexAddressing::Linear;
};

// One record with its checksum and line end. Count and type are taken as given, so a record
// whose count does not fit its type (a type 04 of three bytes) can be written on purpose.
std::string HexRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                      HexLineEnd lineEnd = HexLineEnd::CrLf);

// `image` placed at `start` as a whole HEX file: data records of `layout.perRecord` bytes (less
// at a 64 KiB boundary and at the end), a base record wherever the upper address bits change
// from those in force (none for an image below 64 KiB from 0; a reader starts at base 0), and the
// end record. Throws std::invalid_argument for a record size out of range or an image that
// segment addressing cannot reach.
std::string HexText(std::span<const std::uint8_t> image, const HexLayout& layout = {},
                    std::uint32_t start = 0);

}  // namespace kelvra::engine
