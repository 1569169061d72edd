// The Windows main dialog driven by messages: made from template 102 of the program's own
// resources, clicked, polled by its timer, closed by its button and by Escape, its link and icon.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "VxBrenloUpdate.h"
#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "tests/app/win32/scripted_dialog.h"

namespace kelvra::app::win32::test {
namespace {

// Opens the real dialog inside the test process and drives it with window messages, then reads
// back control texts, the bar, the recorded message boxes and the end result. The fixture installs
// the program's own string table before a dialog exists and takes it away after the dialog is
// gone. A test that needs a version in the title writes the version file first and calls Open()
// afterwards, because the title is settled while the dialog opens.
constexpr char16_t kAppName[] = u"Flashmere";

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        catalogue_ = ReadStringTable(GetModuleHandleW(nullptr));
        setResourceModule(&catalogue_);
        versionFile_ = std::filesystem::path(JoinPath(ProgramFolder(), u"UpDateMng.txt"));
        // A version file left by an earlier run would put a version in the title, and the test
        // that expects an empty title would fail.
        std::filesystem::remove(versionFile_);
    }
    void TearDown() override {
        // The dialog goes first, while the catalogue is still installed; the catalogue is then
        // uninstalled before the member it points to is destroyed.
        dialog_.reset();
        std::filesystem::remove(versionFile_);
        setResourceModule(nullptr);
    }

    // Creates the dialog and handles the messages already waiting, so that tests start from a
    // settled window. The fixture keeps the dialog alive until TearDown(); a failed creation shows
    // as a null window.
    HWND Open() {
        dialog_ = std::make_unique<ScriptedDialog>(GetModuleHandleW(nullptr), kAppName);
        HWND window = dialog_->Create();
        PumpMessages(window);
        return window;
    }

    // Installed by address, so it must outlive every text lookup of the test.
    ResourceModule catalogue_;
    std::filesystem::path versionFile_;
    std::unique_ptr<ScriptedDialog> dialog_;
};

TEST_F(DialogTest, OpensFromTemplateWithItsControlsAndStartText) {
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ClassOf(window, kUpdateButton), L"Button");
    EXPECT_EQ(ClassOf(window, kProgressBar), L"msctls_progress32");
    EXPECT_EQ(ClassOf(window, kStatusLine), L"Static");
    EXPECT_EQ(ClassOf(window, kCloseButton), L"Button");
    EXPECT_EQ(ClassOf(window, kVersionLink), L"SysLink");  // common controls 6, from the manifest
    // The reply carries the default button's id in its low word and DC_HASDEFID in its high word,
    // so this shows that Enter presses IDOK.
    EXPECT_EQ(SendMessageW(window, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));

    // The window's texts are what the script says, as the Linux build reads it too.
    const DialogTemplate& dialog = *BuiltinResources().dialog(kMainDialogId);
    for (const int id : {kUpdateButton, kCloseButton})
        EXPECT_EQ(ControlText(window, id), dialog.control(id)->text) << id;
    EXPECT_EQ(ControlText(window, kStatusLine), LoadModelText(501));
    EXPECT_EQ(WindowTextOf(window), Text());  // no version file beside the program
    PBRANGE range{};
    // Both limits come back through the structure; the return value would give only one of them.
    SendDlgItemMessageW(window, kProgressBar, PBM_GETRANGE, FALSE,
                        reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(BarPosition(window), 0);

    // Icon 128 is the window's icon and what a drag of the minimised window shows.
    if (SystemMakesIcons()) {
        ASSERT_NE(dialog_->WindowIcon(), nullptr);
        EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0),
                  reinterpret_cast<LRESULT>(dialog_->WindowIcon()));
        EXPECT_EQ(SendMessageW(window, WM_QUERYDRAGICON, 0, 0),
                  reinterpret_cast<LRESULT>(dialog_->WindowIcon()));
    }
    EXPECT_TRUE(dialog_->boxes.empty());
}

TEST_F(DialogTest, TitleFromTheVersionFileBesideTheProgram) {
    // Of the two marked lines the title must take 1.03, not 1.02, and the carriage return before
    // the line end must not reach the title.
    std::ofstream(versionFile_, std::ios::binary) << "Tessiv\r\n#F# 1.02\r\n#F# 1.03\r\n";
    HWND window = Open();
    EXPECT_EQ(WindowTextOf(window), LoadModelText(500) + u"(1.03)");
}

TEST_F(DialogTest, UpdateWithoutLoggerShowsWhyAndChangesNothing) {
    std::ofstream(versionFile_, std::ios::binary) << "#F# 2.00\n";
    HWND window = Open();
    Click(window, kUpdateButton);

    ASSERT_EQ(dialog_->boxes.size(), 1u);
    const Box& box = dialog_->boxes[0];
    EXPECT_EQ(box.text, LoadModelText(1000));
    EXPECT_EQ(box.owner, window);
    EXPECT_EQ(box.caption, WindowTextOf(window));
    EXPECT_EQ(box.buttons, Buttons::Ok);
    EXPECT_EQ(box.icon, app::Icon::Information);
    // The start text is not put back after the failed update: the line ends up empty.
    EXPECT_EQ(ControlText(window, kStatusLine), Text());
    EXPECT_EQ(BarPosition(window), 0);
    EXPECT_TRUE(Enabled(window, kUpdateButton));
    EXPECT_TRUE(Enabled(window, kCloseButton));
    // -1 means that the dialog has not ended; the closing tests below expect IDOK or IDCANCEL
    // here.
    EXPECT_EQ(dialog_->EndResult(), -1);
}

TEST_F(DialogTest, StatusTimerShowsTheEngineStageAndOtherTimersChangeNothing) {
    HWND window = Open();
    // A timer with a foreign id must leave the start text 501 in place.
    SendMessageW(window, WM_TIMER, 77, 0);
    EXPECT_EQ(ControlText(window, kStatusLine), LoadModelText(501));

    int stage = 0;
    int progress = 0;
    // The expected text is computed from the engine's own answer, so the test does not depend on
    // which stage the engine reports. It must be read while no update runs, or the stage could
    // move on before the timer message.
    VxBrenloUpdate_GetStatus(&stage, &progress);
    SendMessageW(window, WM_TIMER, kStatusTimer, 0);
    EXPECT_EQ(ControlText(window, kStatusLine), StageText(stage, progress).text);
    // Without this, two empty texts would pass the comparison above.
    EXPECT_FALSE(ControlText(window, kStatusLine).empty());
}

TEST_F(DialogTest, ClickOnTheVersionLinkShowsTitleAndRights) {
    std::ofstream(versionFile_, std::ios::binary) << "#F# 1.03\n";
    HWND window = Open();
    HWND link = GetDlgItem(window, kVersionLink);
    // A mouse click on the link's first letters: the control tells its parent NM_CLICK.
    SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));

    ASSERT_EQ(dialog_->boxes.size(), 1u);
    const Box& box = dialog_->boxes[0];
    EXPECT_TRUE(box.application);
    EXPECT_EQ(box.text, LoadModelText(500) + u"(1.03)\n\n" + kRightsNotice);
    EXPECT_EQ(box.icon, app::Icon::Information);
    EXPECT_EQ(dialog_->EndResult(), -1);
}

TEST_F(DialogTest, CloseWhileIdleEndsAtOnceWithoutAQuestion) {
    HWND window = Open();
    Click(window, kCloseButton);
    EXPECT_EQ(dialog_->EndResult(), IDOK);
    EXPECT_TRUE(dialog_->boxes.empty());
}

TEST_F(DialogTest, EscapeEndsTheDialogWithoutAQuestion) {
    HWND window = Open();
    HWND button = GetDlgItem(window, kUpdateButton);
    SetFocus(button);
    // Posted, not sent: dialog keyboard handling sees only messages taken from the queue, while a
    // sent key would go straight to the button's window procedure.
    PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0);
    PumpMessages(window);  // the dialog's keyboard handling turns Escape into IDCANCEL
    EXPECT_EQ(dialog_->EndResult(), IDCANCEL);
    EXPECT_TRUE(dialog_->boxes.empty());
}

TEST_F(DialogTest, MinimisedWindowPaintsItsIcon) {
    HWND window = Open();
    ShowWindow(window, SW_MINIMIZE);
    PumpMessages(window);
    ASSERT_TRUE(IsIconic(window));
    // The paint handler takes over while minimised; the window must take a full repaint.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    // A paint handler that did not validate the window would leave an update region behind, and
    // this call would then return nonzero.
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
    ShowWindow(window, SW_RESTORE);
}

}  // namespace
}  // namespace kelvra::app::win32::test
