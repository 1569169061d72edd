// An Intel HEX firmware file converted as the engine converts it, for the updater's firmware check
// and the tools that show or write the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::app {

struct HexConversion {
    // The image's end (>= 0), or the engine's negative conversion code.
    int result = 0;
    // The file holds no data byte at all (a code of its own: such an image would flash nothing).
    bool noData = false;
    std::vector<std::uint8_t> bytes;  // the flash's image, 0xFF where no record wrote
    std::size_t end = 0;              // one past the highest data byte of any record
    std::size_t paddedEnd = 0;        // the end raised to a whole flash block
    bool Converted() const { return result >= 0; }
};

HexConversion ConvertHexText(std::string_view text);

// Where the engine writes the image of a firmware file: its name with the last three characters
// replaced by "bin".
std::string ImagePathFor(std::string_view firmwarePath);

}  // namespace kelvra::app
