// The text tables of the mode switch and the link library against the results their public
// headers name.
#include <gtest/gtest.h>

#include "modeswitch/codes.h"
#include "tests/common/header_codes.h"
#include "usbserial/codes.h"

namespace kelvra {
namespace {

TEST(ModeSwitchResultTexts, EveryNamedResultHasItsOwnText) {
    test::ExpectTextsMatchHeader("KelvraUpdate.h", "KelvraUpdateResult", modeswitch::kResultTexts,
                                 modeswitch::ResultText);
    // The command layer's -30 is not a result of the mode switch's own: its text is the guard's.
    EXPECT_EQ(modeswitch::ResultText(-31), "unknown result");
}

TEST(LinkLibraryResultTexts, EveryNamedResultHasItsOwnText) {
    test::ExpectTextsMatchHeader("VxBrenloUsbSerialEx.h", "VxBrenloUsbSerialExResult",
                                 usbserial::kResultTexts, usbserial::ResultText);
    EXPECT_EQ(usbserial::ResultText(-2), "unknown result");
}

}  // namespace
}  // namespace kelvra
