// The engine's text table against the results its public header names.
#include <gtest/gtest.h>

#include "engine/codes.h"
#include "tests/common/header_codes.h"

namespace kelvra::engine {
namespace {

TEST(EngineResultTexts, EveryNamedResultHasItsOwnText) {
    test::ExpectTextsMatchHeader("VxBrenloUpdate.h", "VxBrenloUpdateResult", kResultTexts,
                                 ResultText);
    std::set<std::string_view> texts;
    for (const auto& entry : kResultTexts) {
        EXPECT_TRUE(texts.insert(entry.text).second) << "shared text: " << entry.text;
    }
    EXPECT_EQ(ResultText(-19), "unknown result");
    EXPECT_EQ(ResultText(1), "unknown result");
}

}  // namespace
}  // namespace kelvra::engine
