// libFuzzer target: HEX text of any shape must convert or be refused, never crash or write
// outside the image, and a success must hold an image end inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kelvra::engine::HexImage image;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int r = kelvra::engine::ParseHexText(text, image);
    if (r >= 0) {
        if (static_cast<std::size_t>(r) != image.end || image.end > kelvra::engine::kHexImageSize ||
            image.paddedEnd() > kelvra::engine::kHexImageSize) {
            std::abort();
        }
    } else if (r < kelvra::engine::kHexNoData) {
        std::abort();
    }
    return 0;
}
