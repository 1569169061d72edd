// The transport's result codes and their words.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "devicelink/codes.h"

namespace kelvra::link {
namespace {

TEST(ResultText, EveryTransportCodeHasItsOwnText) {
    std::set<std::string> texts;
    const std::vector<int> expected{kOpenFailed,    kPortNotPresent, kPortBusy,     kSendFailed,
                                    kBadLength,     kBadStart,       kOtherCommand, kNak,
                                    kUnknownStatus, kBadLengthField, kBadChecksum,  kStatus13,
                                    kNoAnswer,      kBusyStatus};
    const auto codes = ResultCodes();
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.end()), expected);
    for (int code : codes) {
        const char* text = ResultText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 0u);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), codes.size());
    EXPECT_EQ(ResultText(0), nullptr);
    EXPECT_EQ(ResultText(-9), nullptr);
}

}  // namespace
}  // namespace kelvra::link
