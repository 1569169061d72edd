// UTF conversions and the catalogue's placeholder fills.
#include <gtest/gtest.h>

#include "app/text.h"

namespace kelvra::app {
namespace {

// Converts text between UTF-8 and UTF-16 in both directions, then fills %s and %d in catalogue
// texts. Malformed input must come out as U+FFFD in the result, and a placeholder that gets no
// value must stay as it stands.
TEST(Utf, RoundTripsEveryPlane) {
    const std::string utf8 = "a\xC3\xA9\xE3\x81\x82\xEF\xBC\x91\xF0\x9F\x98\x80";  // a é あ １ 😀
    const Text text = fromUtf8(utf8);
    EXPECT_EQ(text, (Text{u'a', 0x00E9, 0x3042, 0xFF11, 0xD83D, 0xDE00}));
    EXPECT_EQ(toUtf8(text), utf8);
}

struct Malformed {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::string bytes;
    Text expected;
};

class UtfMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(UtfMalformed, BecomesReplacementCharacters) {
    EXPECT_EQ(fromUtf8(GetParam().bytes), GetParam().expected);
}

// The number of U+FFFD matters: the cut sequence E3 81 gives one for both bytes, while ED A0 80
// gives three, because A0 may not follow ED and each byte then fails alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtfMalformed,
    ::testing::Values(Malformed{"stray_continuation", "a\x80z", u"a\uFFFDz"},
                      Malformed{"cut_at_end", "a\xE3\x81", u"a\uFFFD"},
                      Malformed{"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Malformed{"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Malformed{"beyond_unicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Malformed{"bad_lead", "\xFF", u"\uFFFD"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Utf, LoneSurrogateEncodesAsReplacement) {
    EXPECT_EQ(toUtf8(Text{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

TEST(Fill, ReplaceAllScansLeftToRightWithoutOverlaps) {
    EXPECT_EQ(replaceAll(u"%s and %s", u"%s", u"T"), u"T and T");
    // The match at index 1 is replaced by itself; scanning the filled text again would match for
    // ever.
    EXPECT_EQ(replaceAll(u"%%ss", u"%s", u"%s"), u"%%ss");
    EXPECT_EQ(replaceAll(u"none", u"%s", u"T"), u"none");
    EXPECT_EQ(replaceAll(u"", u"%s", u"T"), u"");
}

TEST(Fill, FormatIntFillsTheFirstNumber) {
    EXPECT_EQ(formatInt(u"[%d/100]", 37), u"[37/100]");
    EXPECT_EQ(formatInt(u"(%d)", -8), u"(-8)");
    EXPECT_EQ(formatInt(u"%d %d", 1), u"1 %d");
    EXPECT_EQ(formatInt(u"100%% %d", 5), u"100% 5");
    EXPECT_EQ(formatInt(u"%s %d", 5), u"%s 5");  // only the number is filled
    EXPECT_EQ(formatInt(u"end %", 5), u"end %");
}

}  // namespace
}  // namespace kelvra::app
