// The resource scripts (the program's own and the English one) and the catalogue lookups.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "app/resources.h"

namespace kelvra::app {
namespace {

// Every number the program looks up.
const std::set<int> kCatalogue = {500,  501,  1000, 1001, 1003, 1004, 1005, 1006, 1007,
                                  1010, 2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007,
                                  2008, 2009, 2010, 2011, 3000, 3001, 3002};

// Returns the numbers as a set, so a single comparison with kCatalogue catches both a missing text
// and an extra one, whatever order the script lists them in.
std::set<int> numbersOf(const ResourceModule& m) {
    std::set<int> out;
    for (const auto& [id, text] : m.strings) out.insert(id);
    return out;
}

// A script that is refused fails the calling test without stopping it: the message gives path,
// line and reason, and the caller gets an empty module instead of an empty optional. A path that
// can't be opened reads as an empty script.
ResourceModule readScriptFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string script{std::istreambuf_iterator<char>(in), {}};
    ScriptError error;
    auto module = readResourceScript(script, &error);
    EXPECT_TRUE(module.has_value()) << path << ":" << error.line << ": " << error.message;
    return module.value_or(ResourceModule{});
}

// For tests that switch the active module. TearDown also runs when an ASSERT ends a test early, so
// the next test doesn't inherit the setting.
class ActiveModule : public ::testing::Test {
protected:
    void TearDown() override { setResourceModule(nullptr); }
};

TEST(BuiltinResources, MainDialogTemplate) {
    const ResourceModule& m = BuiltinResources();
    EXPECT_EQ(m.language, 0x11);
    const DialogTemplate* d = m.dialog(kMainDialogId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((std::array{d->x, d->y, d->cx, d->cy}), (std::array{0, 0, 211, 103}));
    EXPECT_EQ(d->caption, u"BrenloUpdate");
    EXPECT_EQ(d->fontName, u"MS UI Gothic");
    EXPECT_EQ(d->fontPointSize, 9);
    for (const char* style : {"WS_POPUP", "WS_VISIBLE", "WS_CAPTION", "DS_MODALFRAME"})
        EXPECT_TRUE(d->hasStyle(style)) << style;
    EXPECT_FALSE(d->hasStyle("WS_SYSMENU"));  // no close box in the caption
    EXPECT_EQ(d->exStyles, std::vector<std::string>{"WS_EX_APPWINDOW"});

    struct Expected {
        int id;
        const char* statement;
        const char* className;
        std::array<int, 4> rect;
        const char* style;
    };
    // Listed in template order, because the loop below pairs controls by index; reordering the
    // script's controls fails here even if each one is unchanged. An empty className means the
    // statement itself names the kind of control.
    const Expected controls[] = {
        {1000, "PUSHBUTTON", "", {7, 7, 61, 19}, "WS_TABSTOP"},
        {1003, "CONTROL", "msctls_progress32", {7, 34, 197, 14}, "WS_BORDER"},
        {1004, "LTEXT", "", {7, 54, 197, 18}, "WS_GROUP"},
        {1, "DEFPUSHBUTTON", "", {154, 80, 50, 16}, "WS_TABSTOP"},
        {1006, "CONTROL", "SysLink", {174, 7, 30, 10}, "WS_TABSTOP"},
    };
    // Must be an ASSERT: the loop indexes both lists up to this size.
    ASSERT_EQ(d->controls.size(), std::size(controls));
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const ControlTemplate& c = d->controls[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.id, controls[i].id);
        EXPECT_EQ(c.statement, controls[i].statement);
        EXPECT_EQ(c.className, controls[i].className);
        EXPECT_EQ((std::array{c.x, c.y, c.cx, c.cy}), controls[i].rect);
        EXPECT_TRUE(c.hasStyle(controls[i].style));
    }
    EXPECT_TRUE(d->control(1004)->text.empty());
    // The link's text marks the link part.
    const Text link = d->control(1006)->text;
    // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
    // with" check. The next line compares the last four characters, the length of the closing tag.
    EXPECT_EQ(link.rfind(u"<a>", 0), 0u);
    EXPECT_EQ(link.substr(link.size() - 4), u"</a>");
}

TEST(BuiltinResources, CatalogueIconVersionAndManifest) {
    const ResourceModule& m = BuiltinResources();
    EXPECT_EQ(numbersOf(m), kCatalogue);
    EXPECT_EQ(m.icons.count(kIconId), 1u);
    // Stops the test here when there is no version block, since the lines below dereference the
    // optional.
    ASSERT_TRUE(m.version.has_value());
    EXPECT_EQ(m.version->fileVersion, (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(m.version->productVersion, (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(m.version->strings.at("FileDescription"), u"Kelvra Update");
    EXPECT_EQ(m.version->strings.at("ProductName"), u"Kelvra Update");
    EXPECT_EQ(m.manifests.count(1), 1u);

    // Digits and punctuation as the catalogue has them: full-width where the texts are
    // Japanese prose, an ASCII "1" in 1001, line breaks in the two-line questions.
    EXPECT_NE(m.strings.at(501).find(u'\uFF11'), Text::npos);
    EXPECT_EQ(m.strings.at(2002).back(), u'\uFF11');
    EXPECT_EQ(m.strings.at(2004).back(), u'\uFF12');
    EXPECT_NE(m.strings.at(1001).find(u"1"), Text::npos);
    EXPECT_EQ(m.strings.at(1001).find(u'\uFF11'), Text::npos);
    EXPECT_NE(m.strings.at(1005).find(u"\n"), Text::npos);
    // U+FF1F is the full-width question mark, so the text has to end as a question.
    EXPECT_EQ(m.strings.at(1005).back(), u'\uFF1F');
    EXPECT_NE(m.strings.at(1007).find(u"\n"), Text::npos);
    EXPECT_NE(m.strings.at(2007).find(u"[%d/100]"), Text::npos);
    EXPECT_NE(m.strings.at(2008).find(u"[%d/100]"), Text::npos);
}

TEST(EnglishResources, HoldTheSameResourcesUnderTheSameNumbers) {
    const ResourceModule en = readScriptFile(KELVRA_APP_RES_DIR "/en/Flashmere.rc");
    const ResourceModule& ja = BuiltinResources();
    EXPECT_EQ(en.language, 0x09);
    EXPECT_EQ(numbersOf(en), kCatalogue);
    EXPECT_EQ(en.icons.count(kIconId), 1u);
    // Both this and the size check below are ASSERTs, because the code after them dereferences the
    // dialog and walks the two control lists in step.
    ASSERT_NE(en.dialog(kMainDialogId), nullptr);
    const auto& enControls = en.dialog(kMainDialogId)->controls;
    const auto& jaControls = ja.dialog(kMainDialogId)->controls;
    ASSERT_EQ(enControls.size(), jaControls.size());
    for (std::size_t i = 0; i < enControls.size(); ++i) {
        // Only number and class have to agree, position by position. Captions and rectangles are
        // left out, so a translation may resize controls to fit its wording.
        EXPECT_EQ(enControls[i].id, jaControls[i].id);
        EXPECT_EQ(enControls[i].className, jaControls[i].className);
    }
    // Placeholders survive the translation: the same "%s" and "%d" count in every text.
    for (const auto& [id, text] : ja.strings) {
        const Text& other = en.strings.at(id);
        for (const char16_t* ph : {u"%s", u"%d"}) {
            std::size_t a = 0, b = 0;
            // Each search resumes two characters on, the length of a placeholder. For "[%d/100]"
            // the hit is at 1, the next search starts at 3 and finds nothing, so the count is 1.
            for (std::size_t at = text.find(ph); at != Text::npos; at = text.find(ph, at + 2)) ++a;
            for (std::size_t at = other.find(ph); at != Text::npos; at = other.find(ph, at + 2))
                ++b;
            EXPECT_EQ(a, b) << id;
        }
    }
}

// One script that has to be refused, with the line, counted from 1, that the error must report.
struct BadScript {
    const char* name;
    const char* script;
    int line;
};

class MalformedScript : public ::testing::TestWithParam<BadScript> {};

TEST_P(MalformedScript, IsRefusedWithItsLine) {
    ScriptError error;
    EXPECT_FALSE(readResourceScript(GetParam().script, &error).has_value());
    EXPECT_EQ(error.line, GetParam().line);
    // Only the presence of a message is checked, so its wording can change freely.
    EXPECT_FALSE(error.message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedScript,
    ::testing::Values(BadScript{"unterminated_string", "STRINGTABLE\nBEGIN\n 500 \"abc\nEND\n", 3},
                      BadScript{"no_end", "STRINGTABLE\nBEGIN\n 500 \"abc\"\n", 4},
                      BadScript{"named_resource", "MAIN DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n", 1},
                      BadScript{"unknown_type", "7 BITMAP \"x.bmp\"\n", 1},
                      BadScript{"control_without_id",
                                "102 DIALOGEX 0,0,1,1\nBEGIN\n PUSHBUTTON \"a\", x\nEND\n", 3},
                      BadScript{"number_out_of_range", "STRINGTABLE\nBEGIN\n 99999 \"a\"\nEND\n",
                                3},
                      BadScript{"stray_punctuation", "\n\n;", 3}),
    [](const auto& p) { return std::string(p.param.name); });

// Also covers what may surround the strings: both comment styles, a #define, braces in place of
// BEGIN and END, an optional comma after the number and an L prefix.
TEST(ResourceScript, StringsFollowTheCompilersEscapes) {
    auto m = readResourceScript(
        "// comment\n#define X 1\n/* block\n comment */ STRINGTABLE { 1, \"a\"\"b\\\\c\\td\" 2 "
        "L\"x\" }");
    ASSERT_TRUE(m.has_value());
    // Seven characters: the doubled quote becomes one quote, the escaped backslash one backslash,
    // and \t a tab.
    EXPECT_EQ(m->strings.at(1), u"a\"b\\c\td");
    EXPECT_EQ(m->strings.at(2), u"x");
}

TEST_F(ActiveModule, LoadModelTextFillsEveryModelName) {
    setResourceModule(&BuiltinResources());
    const Text noLogger = LoadModelText(1000);
    EXPECT_EQ(noLogger.find(u"%s"), Text::npos);
    const auto first = noLogger.find(kModelName);
    ASSERT_NE(first, Text::npos);
    // Searching from first + 1 demands a second occurrence, so filling in only the first "%s"
    // would fail.
    EXPECT_NE(noLogger.find(kModelName, first + 1), Text::npos);
    EXPECT_EQ(replaceAll(LoadText(1000), u"%s", kModelName), noLogger);

    EXPECT_EQ(LoadModelText(1003), LoadText(1003));  // "%d" stays for the caller
    EXPECT_NE(LoadModelText(1003).find(u"%d"), Text::npos);
    EXPECT_EQ(LoadModelText(2000), LoadText(2000));  // nothing to fill
    // An unknown number gives an empty text, not an error, with or without the model name filled
    // in.
    EXPECT_TRUE(LoadText(9999).empty());
    EXPECT_TRUE(LoadModelText(9999).empty());
}

TEST_F(ActiveModule, ABundleAnswersAloneWithoutFallback) {
    auto bundle = readResourceScript("STRINGTABLE BEGIN 500 \"%s Update\" END");
    ASSERT_TRUE(bundle.has_value());
    // The module is passed by address and lives in this test's local optional, so it is
    // deactivated below before that goes out of scope.
    setResourceModule(&*bundle);
    EXPECT_EQ(LoadModelText(500), u"Tessiv Update");
    EXPECT_TRUE(LoadText(1004).empty());  // the program's own text is not consulted
    setResourceModule(nullptr);
    // With no active module a lookup gives an empty text, even for a number the bundle had just
    // answered.
    EXPECT_TRUE(LoadText(500).empty());
}

}  // namespace
}  // namespace kelvra::app
