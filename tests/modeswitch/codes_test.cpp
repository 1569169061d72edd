// The mode switch's text table against the results its public header names.
#include <gtest/gtest.h>

#include "modeswitch/codes.h"
#include "tests/common/header_codes.h"

namespace kelvra {
namespace {

TEST(ModeSwitchResultTexts, EveryNamedResultHasItsOwnText) {
    test::ExpectTextsMatchHeader("KelvraUpdate.h", "KelvraUpdateResult", modeswitch::kResultTexts,
                                 modeswitch::ResultText);
    // The command layer's -30 is not a result of the mode switch's own: its text is the guard's.
    EXPECT_EQ(modeswitch::ResultText(-31), "unknown result");
}

}  // namespace
}  // namespace kelvra
