// The sample firmware's image and HEX text (see sample_firmware.h).
#include "app/sample_firmware.h"

#include "engine/hex_write.h"

namespace kelvra::app {
namespace {

constexpr std::size_t kVectorTable = 256;     // 64 little-endian addresses
constexpr std::uint32_t kVectorBase = 0x400;  // the first handler's address
// Must not be zero: xorshift maps zero to zero, and every byte after the table would then be 0.
constexpr std::uint32_t kSeed = 0x2545F491u;

}  // namespace

std::vector<std::uint8_t> SampleFirmwareImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    std::uint32_t state = kSeed;
    for (std::size_t at = 0; at < size; ++at) {
        if (at < kVectorTable) {
            // Each four-byte entry points 64 bytes past the one before: offsets 4 to 7 hold 0x440,
            // and offset 5 takes its second byte, 0x04. The last entry, at offset 252, is 0x13C0.
            const auto vector =
                static_cast<std::uint32_t>(kVectorBase + (at & ~std::size_t{3}) * 16);
            image[at] = static_cast<std::uint8_t>(vector >> (8 * (at & 3)));
            continue;
        }
        state ^= state << 13;  // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        image[at] = static_cast<std::uint8_t>(state % 255);  // never 0xFF
    }
    return image;
}

std::string SampleFirmwareHex(std::size_t size) {
    return engine::HexText(SampleFirmwareImage(size), {.perRecord = 16});
}

}  // namespace kelvra::app
