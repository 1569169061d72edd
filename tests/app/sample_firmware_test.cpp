// The sample firmware: examples/ holds exactly what the generator writes, and the image is what
// the simulated logger needs (fixed, a vector table, no erased-looking bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "app/sample_firmware.h"
#include "engine/hex.h"

namespace kelvra::app {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SampleFirmwareTest, ExamplesHoldWhatTheGeneratorWrites) {
    const std::string examples = KELVRA_EXAMPLES_DIR;
    // A difference means examples/ was not regenerated: flashmere-sample-firmware examples
    EXPECT_TRUE(readFile(examples + "/Tessiv.hex") ==
                SampleFirmwareHex(kExampleFirmwareKib * 1024));
    EXPECT_EQ(readFile(examples + "/UpDateMng.txt"), kExampleVersionFile);
}

TEST(SampleFirmwareTest, ImageIsFixedWithAVectorTableAndNoErasedBytes) {
    const std::vector<std::uint8_t> image = SampleFirmwareImage(98304);
    ASSERT_EQ(image.size(), 98304u);
    EXPECT_EQ(image, SampleFirmwareImage(98304));
    // A smaller image is the start of a larger one: every size shows the same code.
    const std::vector<std::uint8_t> small = SampleFirmwareImage(48 * 1024);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), image.begin()));
    // Reset vector 0x00000400, then one handler every 64 bytes, little-endian.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 8),
              (std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x00, 0x40, 0x04, 0x00, 0x00}));
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xFF), 0);
}

TEST(SampleFirmwareTest, HexConvertsToTheImage) {
    const std::string text = SampleFirmwareHex(98304);
    engine::HexImage parsed;
    ASSERT_EQ(engine::ParseHexText(text, parsed), 98304);
    const std::vector<std::uint8_t> image = SampleFirmwareImage(98304);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), parsed.bytes.begin()));
    // 16-byte records with CRLF, from base 0 without a base record.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              ":10000000000400004004000080040000C004000060\r\n");
}

}  // namespace
}  // namespace kelvra::app
