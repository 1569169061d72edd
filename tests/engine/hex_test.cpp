// HEX to image conversion: records, failures, the image file and a cross-check with objcopy.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/hex.h"
#include "tests/common/process.h"
#include "test_util.h"

namespace kelvra::engine {
namespace {

namespace fs = std::filesystem;
using test::hexRecord;

// Checks HEX conversion at two levels: ParseHexText on text in memory, driven by a table of cases,
// and ConvertHexToBin on real files in a temporary folder. The table pairs record text with a
// return value and, on success, with bytes expected in the image. The file tests add padding to
// 2048-byte blocks, the image's name, what remains after a failure, and a reader running beside
// writers. The last one compares the image with objcopy's where that tool is installed.
struct HexCase {
    const char* name;
    std::string text;
    // On success this is the end address the records reach, not the number of data bytes; on
    // failure it is a negative code.
    int result;
    // Bytes expected at addresses (checked only when result >= 0).
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> bytes;
};

// hexRecord computes a valid checksum, so the cases that need a broken one spell the record out as
// a literal.
std::string data(std::uint16_t address, std::vector<std::uint8_t> bytes) {
    return hexRecord(0x00, address, bytes);
}
const std::string kEof = ":00000001FF\n";

// An address is the current base plus the record's own offset. In segment_base the value 0x1000 is
// shifted left by 4 to 0x10000, and offset 0x10 puts the byte at 0x10010, so the result is
// 0x10011. In last_byte_at_1fffff two bytes from 0x1FFFFE end exactly at 0x200000; one address
// higher gives kHexAddressRange. A zero-length record can move the end (0x3000 with a single byte
// at 0) but does not count as data by itself.
std::vector<HexCase> hexCases() {
    return {
        {"plain", data(0x0010, {1, 2, 3, 4}) + kEof, 0x14, {{0x10, {1, 2, 3, 4}}}},
        {"literal_record", ":0400100001020304E2\n:00000001FF\n", 0x14, {{0x10, {1, 2, 3, 4}}}},
        {"lower_case_digits",
         ":0400100001020304e2\n:04001400aabbCcDdda\n",
         0x18,
         {{0x10, {1, 2, 3, 4}}, {0x14, {0xAA, 0xBB, 0xCC, 0xDD}}}},
        {"crlf_lines", ":0400100001020304E2\r\n:00000001FF\r\n", 0x14, {{0x10, {1, 2, 3, 4}}}},
        {"no_final_newline", ":0400100001020304E2", 0x14, {{0x10, {1, 2, 3, 4}}}},
        {"lines_without_colon_skipped",
         "# comment\n\n" + data(0, {9}) + "garbage line\n" + kEof + "\n",
         1,
         {{0, {9}}}},
        {"records_after_eof_converted",
         data(0, {1}) + kEof + data(0x100, {2}),
         0x101,
         {{0, {1}}, {0x100, {2}}}},
        {"linear_base",
         hexRecord(0x04, 0, {0x00, 0x01}) + data(0, {0x5A}),
         0x10001,
         {{0x10000, {0x5A}}}},
        {"segment_base",
         hexRecord(0x02, 0, {0x10, 0x00}) + data(0x10, {0x77}),
         0x10011,
         {{0x10010, {0x77}}}},
        {"start_records_ignored",
         hexRecord(0x03, 0, {1, 2, 3, 4}) + hexRecord(0x05, 0, {1, 2, 3, 4}) + data(0, {1}),
         1,
         {{0, {1}}}},
        {"last_byte_at_1fffff",
         hexRecord(0x04, 0, {0x00, 0x1F}) + data(0xFFFE, {1, 2}),
         0x200000,
         {{0x1FFFFE, {1, 2}}}},
        {"one_byte_past_image",
         hexRecord(0x04, 0, {0x00, 0x1F}) + data(0xFFFF, {1, 2}),
         kHexAddressRange,
         {}},
        {"linear_base_far_beyond",
         hexRecord(0x04, 0, {0xFF, 0xFF}) + data(0xFFFF, {1}),
         kHexAddressRange,
         {}},
        // Descending order: every byte stays, the image ends after the highest record.
        {"descending_keeps_all",
         data(0x1000, {0xAA, 0xBB}) + data(0x0000, {0x11}),
         0x1002,
         {{0x1000, {0xAA, 0xBB}}, {0, {0x11}}}},
        {"zero_length_record", data(0, {1}) + data(0x3000, {}), 0x3000, {{0, {1}}}},
        {"bad_checksum", ":0400100001020304E3\n", kHexChecksumError, {}},
        {"checksum_error_stops_reading",
         ":0400100001020304E3\n:0000000AF6\n",
         kHexChecksumError,
         {}},
        {"non_hex_pair", ":04001000010203G4E2\n", kHexChecksumError, {}},
        {"count_beyond_line", ":0500000000FB\n", kHexChecksumError, {}},
        {"too_short_for_header", ":00\n", kHexChecksumError, {}},
        {"type_02_wrong_count", hexRecord(0x02, 0, {0x10}), kHexSegmentCount, {}},
        {"type_03_wrong_count", hexRecord(0x03, 0, {1, 2, 3}), kHexStartSegCount, {}},
        {"type_04_wrong_count", hexRecord(0x04, 0, {0, 1, 2}), kHexLinearCount, {}},
        {"type_05_wrong_count", hexRecord(0x05, 0, {1, 2}), kHexStartLinCount, {}},
        {"type_above_5", hexRecord(0x06, 0, {}), kHexUnknownType, {}},
        {"type_ff", hexRecord(0xFF, 0, {1}), kHexUnknownType, {}},
        {"failure_after_good_records", data(0, {1}) + hexRecord(0x06, 0, {}), kHexUnknownType, {}},
        {"no_data_record", kEof, kHexNoData, {}},
        {"only_zero_length_data", data(0x0800, {}) + kEof, kHexNoData, {}},
        {"empty_file", "", kHexNoData, {}},
    };
}

class HexParse : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexParse, ConvertsOrRefuses) {
    const HexCase& c = GetParam();
    HexImage image;
    const int r = ParseHexText(c.text, image);
    ASSERT_EQ(r, c.result);
    if (r < 0) return;
    for (const auto& [address, bytes] : c.bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(image.bytes[address + i], bytes[i]) << "address " << address + i;
        }
    }
    // Everything not written stays erased.
    std::size_t written = 0;
    for (const auto& [address, bytes] : c.bytes) written += bytes.size();
    std::size_t notErased = 0;
    // Counting over the whole image exposes an extra byte stored at an address that no case names.
    // The check is an upper bound because a written byte may itself be 0xFF and then looks erased.
    // In plain, at most 4 bytes may differ from 0xFF.
    for (std::uint8_t b : image.bytes) notErased += b != 0xFF;
    EXPECT_LE(notErased, written);
}

INSTANTIATE_TEST_SUITE_P(Records, HexParse, ::testing::ValuesIn(hexCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

class HexFile : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test::makeTempDir("hex"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        // Binary mode keeps the line ends as given. The unnamed stream closes at the end of this
        // statement, so the file is complete before its path is returned; an existing file of that
        // name is overwritten.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(HexFile, ImageIsPaddedToWholeBlocks) {
    struct Case {
        std::uint16_t lastAddress;  // of the second data byte
        int result;                 // ConvertHexToBin's: the bytes used
        std::size_t fileSize;       // the image written: whole 2048-byte blocks
    };
    // Data ending at 0x1234 and exactly at 0x1800 both give 3 blocks.
    for (const Case c : {Case{.lastAddress = 0x1233, .result = 0x1234, .fileSize = 6144},
                         Case{.lastAddress = 0x17FF, .result = 0x1800, .fileSize = 6144},
                         Case{.lastAddress = 0x07FF, .result = 0x800, .fileSize = 2048}}) {
        // One byte at address 0 and one at lastAddress set the extent. For 0x1233 the data ends at
        // 0x1234, which is 4660 bytes and rounds up to 3 blocks of 2048, or 6144.
        const std::string hex =
            write("fw.hex", hexRecord(0x00, 0, {0x12}) + hexRecord(0x00, c.lastAddress, {0x34}));
        EXPECT_EQ(ConvertHexToBin(hex.c_str()), c.result);
        const auto image = test::readFile(dir_ + "/fw.bin");
        ASSERT_EQ(image.size(), c.fileSize);
        EXPECT_EQ(image[0], 0x12);
        EXPECT_EQ(image[c.lastAddress], 0x34);
        for (std::size_t i = c.lastAddress + 1u; i < image.size(); ++i) ASSERT_EQ(image[i], 0xFF);
    }
}

TEST_F(HexFile, ImageNameReplacesTheLastThreeCharacters) {
    // The name has no dot, so a replacement that looked for an extension would fail here. A.HEX
    // below shows that upper-case letters are replaced as well.
    const std::string hex = write("firmwarehex", hexRecord(0x00, 0, {1}));
    EXPECT_EQ(ConvertHexToBin(hex.c_str()), 1);
    EXPECT_TRUE(fs::exists(dir_ + "/firmwarebin"));
    EXPECT_EQ(ImagePathFor("A.HEX"), "A.bin");
}

TEST_F(HexFile, FailuresWriteNoImage) {
    EXPECT_EQ(ConvertHexToBin((dir_ + "/missing.hex").c_str()), kHexOpenFailed);
    // A failure leaves an existing image of an earlier conversion as it was.
    write("fw.bin", "old");
    const std::string hex = write("fw.hex", ":0400100001020304E3\n");
    EXPECT_EQ(ConvertHexToBin(hex.c_str()), kHexChecksumError);
    EXPECT_EQ(test::readFile(dir_ + "/fw.bin").size(), 3u);
    // The image cannot be created: its name is taken by a folder.
    fs::remove(dir_ + "/fw.bin");
    fs::create_directory(dir_ + "/fw.bin");
    // Valid text replaces the bad record at the same path, so the conversion gets past parsing and
    // fails at creating the image.
    write("fw.hex", hexRecord(0x00, 0, {1}));
    EXPECT_EQ(ConvertHexToBin(hex.c_str()), kHexCreateFailed);
}

TEST_F(HexFile, TooLargeForMemoryIsRefused) {
    const std::string hex = write("huge.hex", hexRecord(0x00, 0, {1}));
    fs::resize_file(hex, kHexFileLimit + 1);  // sparse; refused before its bytes are read
    EXPECT_EQ(ConvertHexToBin(hex.c_str()), kHexTooLarge);
    EXPECT_FALSE(fs::exists(dir_ + "/huge.bin"));
}

// Two conversions of the same file (gang flashing, a second program) while a run reads the
// image: the image is always whole, never truncated or half written.
TEST_F(HexFile, ImageIsNeverSeenHalfWritten) {
    // 256 KiB is 128 whole blocks, so the image gets no padding and can be compared with flash
    // directly. It also spans four 64 KiB ranges, each with its own base record.
    std::vector<std::uint8_t> flash(256 * 1024);
    for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
    const std::string hex = write("fw.hex", test::hexFileFor(flash, 32));
    const std::string image = dir_ + "/fw.bin";
    // The first conversion runs before the reader starts. Without it readFile could find no file,
    // return an empty vector and count a torn image that never was.
    ASSERT_EQ(ConvertHexToBin(hex.c_str()), static_cast<int>(flash.size()));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const auto bytes = test::readFile(image);
            if (bytes.size() != flash.size()) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) EXPECT_EQ(ConvertHexToBin(hex.c_str()), int(flash.size()));
        });
    }
    // The writers end before done is set, so the reader keeps polling through their 80
    // conversions.
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(test::readFile(image), flash);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A link planted at the image's name is replaced by the image; its target stays as it was.
TEST_F(HexFile, PlantedLinkIsReplacedNotFollowed) {
    const std::string target = write("victim.txt", "precious");
    fs::create_symlink(target, dir_ + "/fw.bin");
    const std::string hex = write("fw.hex", hexRecord(0x00, 0, {1, 2}));
    EXPECT_EQ(ConvertHexToBin(hex.c_str()), 2);
    // Writing through the link would leave it in place and overwrite victim.txt, so the link, the
    // image's size and the target's text are each checked.
    EXPECT_FALSE(fs::is_symlink(dir_ + "/fw.bin"));
    EXPECT_EQ(test::readFile(dir_ + "/fw.bin").size(), 2048u);
    const auto kept = test::readFile(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
}

// objcopy's image starts at the lowest address; files that start at 0 compare after padding.
TEST_F(HexFile, MatchesObjcopy) {
    using kelvra::test::run;
    if (run({.program = "objcopy", .args = {"--version"}}).exit != 0) GTEST_SKIP() << "no objcopy";
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        const std::size_t size = 1 + rng() % 70000;
        std::vector<std::uint8_t> flash(size);
        for (auto& b : flash) b = static_cast<std::uint8_t>(rng());
        const std::string text = test::hexFileFor(flash, 16 + 16 * (round % 2));
        const std::string hex = write("in.hex", text);
        ASSERT_EQ(ConvertHexToBin(hex.c_str()), static_cast<int>(size));
        const kelvra::test::ProcessResult objcopy = run(
            {.program = "objcopy", .args = {"-I", "ihex", "-O", "binary", hex, dir_ + "/ref.raw"}});
        ASSERT_EQ(objcopy.exit, 0) << objcopy.describe() << "\n" << objcopy.err;
        auto ref = test::readFile(dir_ + "/ref.raw");
        ref.resize((ref.size() + 2047) / 2048 * 2048, 0xFF);
        EXPECT_EQ(test::readFile(dir_ + "/in.bin"), ref) << "round " << round;
    }
}

}  // namespace
}  // namespace kelvra::engine
