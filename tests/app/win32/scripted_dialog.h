// The Windows main dialog with its message boxes answered from a script and recorded, and helpers
// that read its controls back, so tests drive the real window by messages.
#pragma once

#include "app/paths.h"
#include "app/win32/main_dialog.h"
#include "app/win32/resource_library.h"

#include <commctrl.h>

#include <deque>
#include <string>
#include <vector>

namespace kelvra::app::win32::test {

struct Box {
    HWND owner = nullptr;
    Text text;
    Text caption;
    Buttons buttons = Buttons::Ok;
    app::Icon icon = app::Icon::None;
    bool application = false;  // the application's own box (caption: the program's name)
};

class ScriptedDialog : public CBrenloUpdateDlg {
public:
    using CBrenloUpdateDlg::CBrenloUpdateDlg;

    Answer MessageBox(WindowHandle owner, const Text& text, const Text& caption, Buttons buttons,
                      app::Icon icon) override {
        return record({static_cast<HWND>(owner), text, caption, buttons, icon, false});
    }
    Answer AppMessageBox(const Text& text, Buttons buttons, app::Icon icon) override {
        return record({Handle(), text, Text(), buttons, icon, true});
    }
    void SetStatusText(const Text& text) override {
        statuses.push_back(text);
        CBrenloUpdateDlg::SetStatusText(text);
    }

    // Answers for the boxes in order; a box without one gets Ok or No.
    std::deque<Answer> answers;
    std::vector<Box> boxes;
    std::vector<Text> statuses;

private:
    Answer record(Box box) {
        boxes.push_back(std::move(box));
        if (!answers.empty()) {
            const Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return boxes.back().buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
};

// The controls of the template, registered once for the test program.
inline const bool kControlsRegistered = (InitDialogControls(), true);

inline Text ControlText(HWND dialog, int id) {
    wchar_t buffer[512] = {};
    const UINT length = GetDlgItemTextW(dialog, id, buffer, 512);
    return Text(reinterpret_cast<const char16_t*>(buffer), length);
}

inline Text WindowTextOf(HWND window) {
    wchar_t buffer[512] = {};
    const int length = GetWindowTextW(window, buffer, 512);
    return Text(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length));
}

inline std::wstring ClassOf(HWND dialog, int id) {
    wchar_t buffer[64] = {};
    GetClassNameW(GetDlgItem(dialog, id), buffer, 64);
    return buffer;
}

inline int BarPosition(HWND dialog) {
    return static_cast<int>(SendDlgItemMessageW(dialog, kProgressBar, PBM_GETPOS, 0, 0));
}

inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; }

// A button pressed the way a mouse click ends: BM_CLICK makes the button send its own
// BN_CLICKED to the dialog.
inline void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The folder of the running test program, where the updater looks for its files.
inline Text ProgramFolder() { return ProgramFolderOf(ModulePath()); }

// Wine 8's WoW64 mode, where the 32-bit x86 tests run, makes no icons at all: LoadImage fails
// with ERROR_INVALID_HANDLE even for the system's own. The icon checks are then left out.
inline bool SystemMakesIcons() { return LoadIconW(nullptr, IDI_APPLICATION) != nullptr; }

}  // namespace kelvra::app::win32::test
