// The expected bootloader frames of one image block, built with the engine's own framer.
#include "sim_fixture.h"

#include "engine/bootloader_frames.h"

namespace kelvra::engine::test {

// Builds the byte stream expected for one block: a command frame with the block's address range,
// then eight 256-byte data frames, padded with 0xFF past the image's end.
Bytes blockFrames(std::uint8_t command, const Bytes& image, std::size_t block) {
    Bytes out, frame;
    const auto start = static_cast<std::uint32_t>(block * 2048);
    // The end address is inclusive: block 1 covers 2048 to 4095.
    BuildFrame(kSoh, kEtx, AddressBody(command, start, start + 2047), frame);
    out.insert(out.end(), frame.begin(), frame.end());
    for (std::size_t f = 0; f < 8; ++f) {
        Bytes data(256, 0xFF);
        for (std::size_t i = 0; i < 256; ++i) {
            const std::size_t at = start + f * 256 + i;
            if (at < image.size()) data[i] = image[at];
        }
        BuildFrame(kStx, f < 7 ? kEtb : kEtx, data, frame);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace kelvra::engine::test
