// The guard word setting: default, override in wire order, and malformed values that must fail.
#include <gtest/gtest.h>

#include <string>

#include "devicelink/guard_word.h"
#include "tests/common/support.h"

namespace kelvra::link {
namespace {

using Word = std::array<std::uint8_t, 4>;

TEST(GuardWord, DefaultWhenUnset) {
    // With no variable at all the default applies; a variable set to an empty string is malformed,
    // as the last table shows.
    test::EnvVar unset(kGuardWordVariable, std::nullopt);
    Word word{};
    EXPECT_TRUE(GuardWord(word));
    EXPECT_EQ(word, (Word{0xA5, 0x5A, 0x0F, 0xF0}));
}

struct GoodCase {
    const char* value;
    // The hex digits are taken in pairs from left to right, so "12345678" puts 0x12 first on the
    // wire whatever the byte order of the host.
    Word word;
};

class GuardWordGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GuardWordGood, WireOrder) {
    test::EnvVar set(kGuardWordVariable, GetParam().value);
    Word word{};
    const char* error = nullptr;
    EXPECT_TRUE(GuardWord(word, &error));
    EXPECT_EQ(word, GetParam().word);
    EXPECT_EQ(error, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Values, GuardWordGood,
                         ::testing::Values(GoodCase{"12345678", {0x12, 0x34, 0x56, 0x78}},
                                           GoodCase{"a55a0ff0", {0xA5, 0x5A, 0x0F, 0xF0}},
                                           GoodCase{"DeadBeef", {0xDE, 0xAD, 0xBE, 0xEF}},
                                           GoodCase{"00000000", {0, 0, 0, 0}}));

class GuardWordMalformed : public ::testing::TestWithParam<const char*> {};

TEST_P(GuardWordMalformed, FailsNamingTheVariableAndLeavesTheWord) {
    test::EnvVar set(kGuardWordVariable, GetParam());
    // Recognisable values, so that a partly parsed word would be noticed.
    Word word{1, 2, 3, 4};
    const char* error = nullptr;
    EXPECT_FALSE(GuardWord(word, &error));
    EXPECT_EQ(word, (Word{1, 2, 3, 4}));
    ASSERT_NE(error, nullptr);
    const std::string text(error);
    EXPECT_NE(text.find("KELVRA_GUARD_WORD"), std::string::npos) << text;
    // Only the first eight characters of the value have to appear in the message. For the empty
    // value this search matches any text, so the check on the variable name carries that case.
    EXPECT_NE(text.find(std::string(GetParam()).substr(0, 8)), std::string::npos) << text;
    EXPECT_FALSE(GuardWord(word));  // the error text is optional
}

// Exactly eight hex digits are accepted. Some of these have eight characters but not all of them
// digits: a G, a 0x prefix or a leading space. A trailing newline is not stripped either.
INSTANTIATE_TEST_SUITE_P(Values, GuardWordMalformed,
                         ::testing::Values("", "1234567", "123456789", "A55A0FFG", "0xA55A0F",
                                           " A55A0FF", "A5 5A 0F F0", "A55A0FF0\n"));

}  // namespace
}  // namespace kelvra::link
