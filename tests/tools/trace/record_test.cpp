// The monitor's decoding of trace records: the inverse of the libraries' record building.
#include <gtest/gtest.h>

#include <cstdlib>

#include "devicelink/trace.h"
#include "tests/common/support.h"
#include "tools/trace/record.h"

namespace kelvra::trace {
namespace {

// Feeds the decoder a record from the libraries' own builder and expects the same time, source and
// text back, then tries wrong sizes, broken UTF-16 and the printed form. The text includes a
// character beyond 16 bits, which needs a surrogate pair in UTF-16 and four bytes in UTF-8.
TEST(DecodeRecord, ReadsWhatTheLibrariesBuild) {
    const auto built = link::MakeTraceRecord(1700000000, "VxKelvraCom",
                                             "Temp \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x98\x80");
    const auto record = DecodeRecord(built);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->seconds, 1700000000);
    EXPECT_EQ(record->source, "VxKelvraCom");
    EXPECT_EQ(record->line, "Temp \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x98\x80");
}

TEST(DecodeRecord, OnlyWholeRecords) {
    // One byte either side of 296: both shorter and longer input is refused.
    const std::vector<std::uint8_t> small(295), large(297);
    EXPECT_FALSE(DecodeRecord(small));
    EXPECT_FALSE(DecodeRecord(large));
}

TEST(Utf16LeToUtf8, UnpairedSurrogatesAndFieldWithoutNul) {
    const std::vector<std::uint8_t> lone{0x00, 0xD8, 0x41, 0x00};  // high surrogate, 'A'
    // U+FFFD replaces the lone surrogate. The literal is split because 'A' would otherwise be read
    // as another hex digit of \xBD.
    EXPECT_EQ(Utf16LeToUtf8(lone),
              "\xEF\xBF\xBD"
              "A");
    const std::vector<std::uint8_t> full{0x41, 0x00, 0x42, 0x00};  // no NUL at all
    EXPECT_EQ(Utf16LeToUtf8(full), "AB");
}

TEST(FormatRecord, LocalTimeSourceLine) {
    test::EnvVar tz("TZ", "UTC0");
    ::tzset();
    EXPECT_EQ(FormatRecord({0, "VxKelvraCom", "** [70]Command Send **"}),
              "1970-01-01 00:00:00 VxKelvraCom ** [70]Command Send **");
    test::EnvVar tokyo("TZ", "JST-9");
    ::tzset();
    EXPECT_EQ(FormatRecord({0, "VxKelvraCom", "x"}), "1970-01-01 09:00:00 VxKelvraCom x");
}

}  // namespace
}  // namespace kelvra::trace
