// The Intel HEX writer: exact bytes of single records, and whole files read back through the
// engine's own parser over record sizes, line ends, start addresses and both kinds of base.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/hex.h"
#include "engine/hex_write.h"

namespace kelvra::engine {
namespace {

TEST(HexRecordTest, WritesCountAddressTypeDataAndChecksum) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4};
    EXPECT_EQ(HexRecord(0x00, 0x0010, data), ":0400100001020304E2\r\n");
    EXPECT_EQ(HexRecord(0x00, 0x0010, data, HexLineEnd::Lf), ":0400100001020304E2\n");
    EXPECT_EQ(HexRecord(0x01, 0, {}), ":00000001FF\r\n");
    const std::vector<std::uint8_t> high{0xFF, 0xFF};
    EXPECT_EQ(HexRecord(0x04, 0, high, HexLineEnd::Lf), ":02000004FFFFFC\n");
    // A count that does not fit the type is written as asked: tests make such records on purpose.
    const std::vector<std::uint8_t> three{0, 1, 2};
    EXPECT_EQ(HexRecord(0x04, 0, three, HexLineEnd::Lf), ":03000004000102F6\n");
}

std::vector<std::string> linesOf(const std::string& text, HexLineEnd end) {
    std::vector<std::string> lines;
    const std::string eol = end == HexLineEnd::CrLf ? "\r\n" : "\n";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t next = text.find(eol, at);
        if (next == std::string::npos) {
            ADD_FAILURE() << "text does not end with its line end";
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + eol.size();
    }
    return lines;
}

unsigned pair(const std::string& line, std::size_t at) {
    return static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16));
}

struct FileCase {
    const char* name;
    std::size_t size;
    std::uint32_t start;
    HexLayout layout;
    std::size_t baseRecords;  // type 02 or 04 records the file needs
};

class HexTextTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(HexTextTest, ReadsBackAsTheImage) {
    const FileCase& c = GetParam();
    std::vector<std::uint8_t> image(c.size);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const std::string text = HexText(image, c.layout, c.start);

    HexImage parsed;
    ASSERT_EQ(ParseHexText(text, parsed),
              c.size == 0 ? kHexNoData : static_cast<int>(c.start + c.size));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), parsed.bytes.begin() + c.start));

    const std::vector<std::string> lines = linesOf(text, c.layout.lineEnd);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ":00000001FF");
    const unsigned baseType = c.layout.addressing == HexAddressing::Linear ? 0x04 : 0x02;
    std::size_t bases = 0;
    for (const std::string& line : lines) {
        ASSERT_GE(line.size(), 11u) << line;
        const unsigned count = pair(line, 1), offset = pair(line, 3) << 8 | pair(line, 5);
        const unsigned type = pair(line, 7);
        ASSERT_EQ(line.size(), 11 + 2 * count) << line;
        if (type == 0x00) {
            EXPECT_LE(count, c.layout.perRecord) << line;
            EXPECT_LE(offset + count, 0x10000u) << "a record crosses 64 KiB: " << line;
        } else if (type != 0x01) {
            EXPECT_EQ(type, baseType) << line;
            ++bases;
        }
    }
    EXPECT_EQ(bases, c.baseRecords);
}

constexpr HexLayout kLf16{16, HexLineEnd::Lf, HexAddressing::Linear};
constexpr HexLayout kCrLf32{32, HexLineEnd::CrLf, HexAddressing::Linear};
constexpr HexLayout kSegment16{16, HexLineEnd::CrLf, HexAddressing::Segment};

INSTANTIATE_TEST_SUITE_P(
    Files, HexTextTest,
    ::testing::Values(FileCase{"empty", 0, 0, kLf16, 0}, FileCase{"one_byte", 1, 0, kLf16, 0},
                      FileCase{"short_last_record", 1000, 0, kCrLf32, 0},
                      FileCase{"one_record_size", 1, 0, {1, HexLineEnd::Lf}, 0},
                      FileCase{"largest_records", 3000, 0, {255, HexLineEnd::Lf}, 0},
                      FileCase{"just_below_64k", 0x10000, 0, kCrLf32, 0},
                      FileCase{"just_past_64k", 0x10001, 0, kLf16, 1},
                      FileCase{"start_not_aligned_to_records", 100, 0x0007, kCrLf32, 0},
                      // A record that would span the boundary is cut there.
                      FileCase{"across_64k_unaligned", 64, 0xFFF0 - 5, kCrLf32, 1},
                      FileCase{"start_in_second_window", 300, 0x12345, kLf16, 1},
                      FileCase{"two_mib", 0x200000, 0, kCrLf32, 31},
                      FileCase{"segment_past_64k", 0x30000, 0, kSegment16, 2},
                      // The last paragraph base (0xFFFF) reaches the 64 KiB past 1 MiB.
                      FileCase{"segment_to_its_reach", 0x20000 - 16, 0xF0000, kSegment16, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HexTextTest, RefusesWhatCannotBeWritten) {
    const std::vector<std::uint8_t> image(64);
    EXPECT_THROW(HexText(image, {.perRecord = 0}), std::invalid_argument);
    EXPECT_THROW(HexText(image, {.perRecord = 256}), std::invalid_argument);
    EXPECT_THROW(HexText(image, {.addressing = HexAddressing::Segment}, 0x10FFF0 - 63),
                 std::invalid_argument);
    EXPECT_NO_THROW(HexText(image, {.addressing = HexAddressing::Segment}, 0x10FFF0 - 64));
}

}  // namespace
}  // namespace kelvra::engine
