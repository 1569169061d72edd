// The system language on POSIX: which locale variable decides.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/hostos/language.h"
#include "tests/common/scoped.h"

namespace kelvra::hostos {
namespace {

using test::EnvVar;

// A null value stands for an unset variable, an empty string for one that is set but empty.
struct LanguageCase {
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool japanese;
};

// LC_ALL goes before LC_MESSAGES, and that before LANG: with LC_ALL "C" and LANG "ja_JP.UTF-8" the
// first decides, so the answer is false.
const LanguageCase kLanguages[] = {
    {"LangJapanese", nullptr, nullptr, "ja_JP.UTF-8", true},
    {"LangEnglish", nullptr, nullptr, "en_US.UTF-8", false},
    {"EmptyValuesSkipped", "", "", "ja", true},
    {"LcAllOverridesLang", "C", nullptr, "ja_JP.UTF-8", false},
    {"LcMessagesOverridesLang", nullptr, "ja_JP.eucJP", "en_GB", true},
    {"LcAllFirst", "ja_JP.UTF-8", "en_US", "en_US", true},
    {"NothingSet", nullptr, nullptr, nullptr, false},
};

class Language : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Language, FirstSetVariableDecides) {
    // The null check comes first because a std::string must not be built from a null pointer.
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // All three variables are given, null ones included, so the locale of the shell running the
    // tests cannot decide a case.
    EnvVar all("LC_ALL", value(GetParam().lcAll));
    EnvVar messages("LC_MESSAGES", value(GetParam().lcMessages));
    EnvVar lang("LANG", value(GetParam().lang));
    EXPECT_EQ(systemLanguageIsJapanese(), GetParam().japanese);
}

// GoogleTest needs these names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Language, ::testing::ValuesIn(kLanguages),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kelvra::hostos
