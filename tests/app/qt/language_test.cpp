// The updater's language: the locale read in gettext's order, the installed bundle it chooses, the
// bundle beside the program that wins over both, --lang that overrides the locale, and the dialog
// that then speaks the chosen language.
#include <QDir>
#include <QFile>

#include "face_fixture.h"
#include "tests/common/process.h"

namespace kelvra::app::qt::test {
namespace {

// One row gives the four locale variables, with "" standing for a variable that is not set, and
// the language codes expected from them, in order of preference.
struct LocaleCase {
    const char* name;
    const char *language, *lcAll, *lcMessages, *lang;
    QStringList want;
};

// The codes lose territory, encoding and modifier, and repeats are dropped: LANGUAGE "de_AT:en"
// with LANG "de_DE.UTF-8" gives de, en, because the de from LANG is already listed. LANGUAGE
// counts only when the locale itself names a language, so with LANG "C" or nothing set the list
// stays empty.
const LocaleCase kLocaleCases[] = {
    {"NothingSet", "", "", "", "", {}},
    {"Lang", "", "", "", "en_US.UTF-8", {"en"}},
    {"JapaneseLang", "", "", "", "ja_JP.UTF-8", {"ja"}},
    {"LcAllBeforeLang", "", "ja_JP.UTF-8", "", "en_US.UTF-8", {"ja"}},
    {"LcMessagesBeforeLang", "", "", "en_GB.UTF-8", "ja_JP.UTF-8", {"en"}},
    {"LcAllBeforeLcMessages", "", "en_US.UTF-8", "ja_JP.UTF-8", "", {"en"}},
    {"LanguageListFirst", "de_AT:en", "", "", "de_DE.UTF-8", {"de", "en"}},
    {"LanguageBeforeLocale", "en", "", "", "ja_JP.UTF-8", {"en", "ja"}},
    {"LanguageIgnoredInTheCLocale", "en", "", "", "C", {}},
    {"LanguageIgnoredInCUtf8", "en", "C.UTF-8", "", "", {}},
    {"LanguageIgnoredWithoutLocale", "en", "", "", "", {}},
    {"ModifierAndEmptyEntries", "::sr@latin:", "", "", "sr_RS.UTF-8@latin", {"sr"}},
    {"Posix", "", "POSIX", "", "", {}},
};

class Locale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Locale, LanguagesInGettextsOrder) {
    const LocaleCase& c = GetParam();
    // Stands in for the process environment, so the variables of the machine running the test
    // cannot change the result. A name outside these four reads as empty.
    const auto env = [&c](const char* name) {
        const std::string n = name;
        return QString::fromLatin1(n == "LANGUAGE"      ? c.language
                                   : n == "LC_ALL"      ? c.lcAll
                                   : n == "LC_MESSAGES" ? c.lcMessages
                                   : n == "LANG"        ? c.lang
                                                        : "");
    };
    EXPECT_EQ(LocaleLanguages(env), c.want) << LocaleLanguages(env).join(':').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Locale, ::testing::ValuesIn(kLocaleCases),
                         [](const auto& param) { return std::string(param.param.name); });

// An installed tree below the test's folder: the program in prefix/lib/kelvra/flashmere/, the
// English bundle in prefix/share/flashmere/en/.
class Language : public Face {
protected:
    // The directories must exist before the copy, since QFile::copy does not create them. A failed
    // ASSERT here also keeps the test body from running on a half-built tree.
    void SetUp() override {
        Face::SetUp();
        ASSERT_TRUE(QDir().mkpath(program_));
        ASSERT_TRUE(QDir().mkpath(installedEn()));
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(KELVRA_EN_BUNDLE), installedEnBundle()));
    }
    QString installedEn() const { return prefix_ + QStringLiteral("/share/flashmere/en"); }
    QString installedEnBundle() const {
        return installedEn() + QStringLiteral("/Tessiv_UpdateRes.rcc");
    }
    QString beside() const { return program_ + QStringLiteral("/Tessiv_UpdateRes.rcc"); }
    // The dialog as the program builds it from `choice`; its window title.
    QString titleWith(const BundleChoice& choice) {
        // The old dialog goes before the application object it was built under is replaced, the
        // same order as in Face::TearDown. The new dialog is never shown, as only its title is
        // read, and a dialog that could not be created shows up as a title mismatch instead of a
        // null access.
        dialog_.reset();
        app_ = std::make_unique<CBrenloUpdateApp>(choice);
        app_->Activate();
        dialog_ = app_->CreateMainDialog(folder() + QStringLiteral("/flashmere"));
        return dialog_ ? dialog_->windowTitle() : QStringLiteral("(no dialog)");
    }

    // Keep this order: members are initialised as declared, and program_ is built from prefix_.
    // folder() is usable here because the base class Face is constructed first.
    QString prefix_ = folder() + QStringLiteral("/prefix");
    QString program_ = prefix_ + QStringLiteral("/lib/kelvra/flashmere");
};

// `wanted` is a list such as LocaleLanguages returns. When `english` is false, the test expects an
// empty path and Japanese texts.
struct ChoiceCase {
    const char* name;
    const char* lang;  // --lang
    QStringList wanted;
    bool english;
};

// The list is walked until a language can be served. With de, en, ja the bundle-less de is skipped
// and en is taken; with ja, en the search ends at ja, which needs no bundle, although the English
// one is installed.
const ChoiceCase kChoiceCases[] = {
    {"EnglishLocale", "", {"en"}, true},
    {"JapaneseLocale", "", {"ja"}, false},
    {"FirstLanguageWithABundle", "", {"de", "en", "ja"}, true},
    {"JapaneseBeforeEnglish", "", {"ja", "en"}, false},
    {"NoBundleForTheLanguage", "", {"de"}, false},
    {"CLocale", "", {}, false},
    {"LangJaOverridesTheLocale", "ja", {"en"}, false},
    {"LangEnOverridesTheLocale", "en", {"ja"}, true},
};

// Language already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LanguageChoice : public Language, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(LanguageChoice, PicksTheInstalledBundleOfTheLanguage) {
    const ChoiceCase& c = GetParam();
    const BundleChoice choice = ChooseBundle(program_, QString::fromLatin1(c.lang), c.wanted);
    EXPECT_EQ(choice.path, c.english ? installedEnBundle() : QString());
    EXPECT_EQ(choice.language, QString::fromLatin1(c.english ? "en" : "ja"));
    EXPECT_TRUE(choice.note.isEmpty()) << choice.note.toStdString();
    const QString title = titleWith(choice);
    // The English title is spelt out, which proves that the bundle's text reached the window. The
    // 1.07 matches the UpDateMng.txt that Face::SetUp writes.
    EXPECT_EQ(title, c.english ? QStringLiteral("Tessiv Firmware Update(1.07)")
                               : q(LoadModelText(500)) + QStringLiteral("(1.07)"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LanguageChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Language, TheBundleBesideTheProgramWins) {
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(KELVRA_NODIALOG_BUNDLE), beside()));
    // The installed English bundle is present as well, so each pass shows the neighbour being
    // preferred to it, even where en is asked for outright.
    for (const char* lang : {"", "ja", "en"}) {
        const BundleChoice choice = ChooseBundle(program_, QString::fromLatin1(lang), {"en"});
        EXPECT_EQ(choice.path, beside()) << lang;
        // --lang is not silently dropped: the person is told why it has no effect.
        EXPECT_EQ(choice.note.isEmpty(), *lang == '\0') << choice.note.toStdString();
    }
    // One that is no bundle counts as missing: the locale chooses again.
    QFile::remove(beside());
    QFile garbage(beside());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a resource bundle");
    // Closing flushes the text to disk, so ChooseBundle meets a file with wrong content and not an
    // empty one.
    garbage.close();
    EXPECT_EQ(ChooseBundle(program_, {}, {"en"}).path, installedEnBundle());
}

TEST_F(Language, AMissingBundleIsNamedAndTheTextsStayJapanese) {
    ASSERT_TRUE(QFile::remove(installedEnBundle()));
    const BundleChoice locale = ChooseBundle(program_, {}, {"en"});
    EXPECT_TRUE(locale.path.isEmpty());
    EXPECT_TRUE(locale.note.isEmpty());  // a locale without a translation is no fault
    // The same missing file, now asked for by option: the choice still falls back to no bundle,
    // but the note names the path that was expected.
    const BundleChoice asked = ChooseBundle(program_, QStringLiteral("en"), {});
    EXPECT_TRUE(asked.path.isEmpty());
    EXPECT_TRUE(asked.note.contains(installedEnBundle())) << asked.note.toStdString();
    const QString title = titleWith(asked);
    EXPECT_EQ(title, q(LoadModelText(500)) + QStringLiteral("(1.07)"));
}

// The build tree's layout (bin/ beside share/) finds its bundle too.
TEST_F(Language, TheBuildTreesBundleIsFound) {
    // From here share/ is one level up, while from program_ it is three, so this covers a second
    // place to search. The bundle itself is the one SetUp installed.
    const QString bin = prefix_ + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // The paths are compared as strings, so the returned one has to be in clean form too, without
    // ".." segments.
    EXPECT_EQ(
        ChooseBundle(bin, {}, {"en"}).path,
        QDir::cleanPath(prefix_ + QStringLiteral("/share/flashmere/en/Tessiv_UpdateRes.rcc")));
}

// The option itself: a language the updater has no texts for, or none, is a usage error.
TEST(LanguageOption, TakesEnOrJa) {
    // An unsupported value in both spellings, then a missing and an empty one. The first element
    // names its type because nested braces alone give the loop nothing to deduce from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--lang", "fr"}, {"--lang=de"}, {"--lang"}, {"--lang="}}) {
        // Runs the real program in its own process. The offscreen platform lets Qt start without a
        // display, and the limit is there for a run that accepts the option and stays open.
        const kelvra::test::ProcessResult r =
            kelvra::test::run({.program = KELVRA_FLASHMERE,
                               .args = args,
                               .env = {{"QT_QPA_PLATFORM", "offscreen"}},
                               .limit = std::chrono::seconds(60)});
        EXPECT_EQ(r.exit, 2) << r.describe();
        EXPECT_NE(r.err.find("--lang takes en or ja"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kelvra::app::qt::test
