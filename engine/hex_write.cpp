// Intel HEX records and whole files from an image (see hex_write.h).
#include "engine/hex_write.h"

#include <algorithm>
#include <stdexcept>

namespace kelvra::engine {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kSegmentBase = 0x02;
constexpr std::uint8_t kLinearBase = 0x04;
constexpr std::uint64_t kWindow = 0x10000;  // what one base record and 16-bit offsets reach
constexpr std::uint64_t kSegmentReach = 0xFFFF0 + kWindow;

}  // namespace

std::string HexRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                      HexLineEnd lineEnd) {
    std::string line;
    line.reserve(13 + 2 * data.size());
    line += ':';
    std::uint8_t sum = 0;
    auto put = [&](std::uint8_t b) {
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
        sum = static_cast<std::uint8_t>(sum + b);
    };
    put(static_cast<std::uint8_t>(data.size()));
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (const std::uint8_t b : data) put(b);
    put(static_cast<std::uint8_t>(-sum));
    line += lineEnd == HexLineEnd::CrLf ? "\r\n" : "\n";
    return line;
}

std::string HexText(std::span<const std::uint8_t> image, const HexLayout& layout,
                    std::uint32_t start) {
    if (layout.perRecord < 1 || layout.perRecord > 255)
        throw std::invalid_argument("HEX records carry 1 to 255 data bytes");
    const std::uint64_t end = std::uint64_t{start} + image.size();
    const bool segment = layout.addressing == HexAddressing::Segment;
    if (segment && end > kSegmentReach)
        throw std::invalid_argument("segment addressing reaches 1 MiB + 64 KiB only");

    std::string text;
    text.reserve(image.size() / layout.perRecord * (2 * layout.perRecord + 13) + 64);
    std::uint64_t base = 0;  // a reader starts with base 0
    for (std::uint64_t at = start; at < end;) {
        if (at < base || at >= base + kWindow) {
            base = at & ~(kWindow - 1);
            // The last paragraph base, 0xFFFF × 16, also reaches the 64 KiB above 1 MiB.
            if (segment) base = std::min<std::uint64_t>(base, 0xFFFF0);
            const auto value = static_cast<std::uint16_t>(segment ? base >> 4 : base >> 16);
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                           static_cast<std::uint8_t>(value)};
            text += HexRecord(segment ? kSegmentBase : kLinearBase, 0, bytes, layout.lineEnd);
        }
        const std::uint64_t n =
            std::min({std::uint64_t{layout.perRecord}, end - at, base + kWindow - at});
        text += HexRecord(
            kData, static_cast<std::uint16_t>(at - base),
            image.subspan(static_cast<std::size_t>(at - start), static_cast<std::size_t>(n)),
            layout.lineEnd);
        at += n;
    }
    text += HexRecord(kEndOfFile, 0, {}, layout.lineEnd);
    return text;
}

}  // namespace kelvra::engine
