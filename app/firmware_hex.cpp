// The engine's HEX conversion for the core and its faces (firmware_hex.h).
#include "app/firmware_hex.h"

#include "engine/hex.h"

namespace kelvra::app {

HexConversion ConvertHexText(std::string_view text) {
    engine::HexImage image;
    HexConversion conversion;
    conversion.result = engine::ParseHexText(text, image);
    conversion.noData = conversion.result == engine::kHexNoData;
    if (!conversion.Converted()) return conversion;
    conversion.end = image.end;
    conversion.paddedEnd = image.paddedEnd();
    conversion.bytes = std::move(image.bytes);
    return conversion;
}

std::string ImagePathFor(std::string_view firmwarePath) {
    return engine::ImagePathFor(firmwarePath);
}

}  // namespace kelvra::app
