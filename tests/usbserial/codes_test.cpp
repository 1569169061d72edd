// The link library's text table against the results its public header names.
#include <gtest/gtest.h>

#include "tests/common/header_codes.h"
#include "usbserial/codes.h"

namespace kelvra {
namespace {

TEST(LinkLibraryResultTexts, EveryNamedResultHasItsOwnText) {
    test::ExpectTextsMatchHeader("VxBrenloUsbSerialEx.h", "VxBrenloUsbSerialExResult",
                                 usbserial::kResultTexts, usbserial::ResultText);
    EXPECT_EQ(usbserial::ResultText(-2), "unknown result");
}

}  // namespace
}  // namespace kelvra
