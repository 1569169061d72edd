// Intel HEX to flat flash image.
//
// A record is one text line, every field a pair of hex digits (either case):
//   :  count(1)  address(2, high byte first)  type(1)  data(count)  checksum(1)
// The checksum makes the sum of all pairs after ':' 0 modulo 256.
// Example: ":0400100001020304E2" puts 01 02 03 04 at 0x0010.
// Types: 00 data, 01 end of file (reading goes on), 02 segment base (value × 16),
// 03 start segment (ignored), 04 linear base (value × 65536), 05 start linear (ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::engine {

inline constexpr std::size_t kHexImageSize = 0x200000;  // addresses at or above are refused
inline constexpr std::size_t kImageBlockSize = 2048;

// Results of the conversion (the end position when >= 0).
inline constexpr int kHexOpenFailed = -1;
inline constexpr int kHexChecksumError = -2;  // also: malformed record (non-hex pair, too short)
inline constexpr int kHexAddressRange = -3;
inline constexpr int kHexSegmentCount = -4;   // type 02 count not 2
inline constexpr int kHexStartSegCount = -5;  // type 03 count not 4
inline constexpr int kHexLinearCount = -6;    // type 04 count not 2
inline constexpr int kHexStartLinCount = -7;  // type 05 count not 4
inline constexpr int kHexUnknownType = -8;
inline constexpr int kHexCreateFailed = -9;
// No data byte in the whole file: flashing an empty image would report success for a logger
// that got nothing, so such a file is refused.
inline constexpr int kHexNoData = -10;
// The HEX file is larger than kHexFileLimit, or the conversion cannot get the memory it needs.
inline constexpr int kHexTooLarge = -11;
// No sound firmware file comes near this: a 2 MiB image in 1-byte records is ~32 MiB of text.
inline constexpr std::size_t kHexFileLimit = 256u << 20;

struct HexImage {
    std::vector<std::uint8_t> bytes;  // kHexImageSize bytes, 0xFF where no record wrote
    std::size_t end = 0;              // one past the highest data byte of any record
    std::size_t paddedEnd() const {
        return (end + kImageBlockSize - 1) / kImageBlockSize * kImageBlockSize;
    }
};

// Parses HEX text into `image`. Returns the end position (>= 0) or a negative code above.
int ParseHexText(std::string_view text, HexImage& image);

// The image path for a firmware path: its last three characters replaced by "bin".
std::string ImagePathFor(std::string_view hexPath);

// Converts the file at hexPath and writes the image (up to the end raised to a multiple of
// 2048) to ImagePathFor(hexPath). Returns the end position or a negative code; on failure no
// image file is written or changed. The image is written under a temporary name and renamed
// into place, so a reader (a second run converting the same file) never sees it half written,
// and a link planted at the image's name is replaced, never followed. With `written`, the
// image's bytes are also handed back, so the caller need not read the file again.
int ConvertHexToBin(const char* hexPath, std::vector<std::uint8_t>* written = nullptr);

}  // namespace kelvra::engine
