// The Windows resources as the program meets them: the string table that windres compiled from
// the one script agrees with the script reader, and resource libraries are taken as data only,
// replace every resource, and are refused as a whole when they lack the main dialog.
#include <gtest/gtest.h>

#include <memory>

#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "tests/app/win32/scripted_dialog.h"

namespace kelvra::app::win32::test {
namespace {

// Test libraries, built beside the test program: the English library, one that holds texts but
// no dialog, and the English resources in a library whose entry point refuses to load.
Text LibraryPath(std::u16string_view folder) {
    return JoinPath(JoinPath(ProgramFolder(), folder), u"Tessiv_UpdateRes.dll");
}

TEST(ProgramResources, StringTableSaysWhatTheScriptReaderSays) {
    const ResourceModule table = ReadStringTable(GetModuleHandleW(nullptr));
    const ResourceModule& script = BuiltinResources();
    ASSERT_FALSE(script.strings.empty());
    EXPECT_EQ(table.strings, script.strings);
}

TEST(ProgramResources, TheirStringTableIsJapanese) {
    HMODULE self = GetModuleHandleW(nullptr);
    const LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    // Texts 500 and 2000 lie in string blocks 32 and 126.
    for (const int block : {500 / 16 + 1, 2000 / 16 + 1}) {
        EXPECT_NE(FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(block), japanese), nullptr);
    }
    EXPECT_NE(FindResourceExW(self, RT_DIALOG, MAKEINTRESOURCEW(kMainDialogId), japanese), nullptr);
}

TEST(ResourceLibrary, MissingLibraryLeavesTheProgramsOwnResources) {
    ResourceLibrary library;
    EXPECT_FALSE(library.Load(LibraryPath(u"absent")));
    EXPECT_FALSE(library.FromLibrary());
    EXPECT_EQ(library.Active(), GetModuleHandleW(nullptr));
    EXPECT_TRUE(library.HasMainDialog());
}

TEST(ResourceLibrary, EnglishLibraryReplacesEveryText) {
    ResourceLibrary library;
    ASSERT_TRUE(library.Load(LibraryPath(u"en")));
    EXPECT_TRUE(library.FromLibrary());
    EXPECT_NE(library.Active(), GetModuleHandleW(nullptr));
    EXPECT_TRUE(library.HasMainDialog());

    const ResourceModule english = ReadStringTable(library.Active());
    const ResourceModule& japanese = BuiltinResources();
    ASSERT_EQ(english.strings.size(), japanese.strings.size());
    for (const auto& [id, text] : japanese.strings) {
        ASSERT_NE(english.string(id), nullptr) << id;
        EXPECT_NE(*english.string(id), text) << id;  // translated, not copied
    }
    EXPECT_EQ(*english.string(1004), u"Update succeeded");
}

TEST(ResourceLibrary, DialogIconAndTextsComeFromTheLibrary) {
    ResourceLibrary library;
    ASSERT_TRUE(library.Load(LibraryPath(u"en")));
    ResourceModule english = ReadStringTable(library.Active());
    setResourceModule(&english);
    {
        ScriptedDialog dialog(library.Active(), u"Flashmere");
        HWND window = dialog.Create();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(ControlText(window, kUpdateButton), u"Update");
        EXPECT_EQ(ControlText(window, kStatusLine),
                  u"Connect only one Tessiv by USB, then press the [Update] button.");
        if (SystemMakesIcons()) {
            EXPECT_NE(dialog.WindowIcon(), nullptr);
        }
    }
    setResourceModule(nullptr);
}

TEST(ResourceLibrary, LibraryWithoutTheDialogHasNoMainDialogAndNoFallback) {
    ResourceLibrary library;
    ASSERT_TRUE(library.Load(LibraryPath(u"testlib-nodialog")));
    EXPECT_FALSE(library.HasMainDialog());
    const ResourceModule texts = ReadStringTable(library.Active());
    EXPECT_EQ(texts.string(1004), nullptr);  // the program's own text is not consulted
    ASSERT_NE(texts.string(501), nullptr);

    ScriptedDialog dialog(library.Active(), u"Flashmere");
    EXPECT_EQ(dialog.Create(), nullptr);
    EXPECT_EQ(dialog.WindowIcon(), nullptr);
}

TEST(ResourceLibrary, LibraryIsMappedAsDataAndNeverRun) {
    // Its entry point refuses every load: a library that were run would not load at all.
    const Text path = LibraryPath(u"testlib-refusing");
    HMODULE run = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
    EXPECT_EQ(run, nullptr);
    if (run != nullptr) FreeLibrary(run);

    ResourceLibrary library;
    ASSERT_TRUE(library.Load(path));
    EXPECT_TRUE(library.HasMainDialog());
    EXPECT_EQ(*ReadStringTable(library.Active()).string(1004), u"Update succeeded");
}

}  // namespace
}  // namespace kelvra::app::win32::test
