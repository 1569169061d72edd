// The Windows updater's main dialog: a real Win32 dialog made from template 102 of the active
// resource module, routing its messages to the toolkit-neutral core and drawing what the core
// shows. It is also the core's host: message boxes, the program's path, pauses that keep the
// window alive, the local clock with the zone's offsets.
#pragma once

#include <windows.h>
#undef MessageBox  // the core's Host::MessageBox, not the A/W macro

#include <chrono>
#include <string>

#include "app/host.h"
#include "app/text.h"
#include "app/update_dialog.h"

namespace kelvra::app::win32 {

// Runs the calling thread's pending window messages (PeekMessage with removal, TranslateMessage,
// DispatchMessage). Keyboard messages for `dialog` go through its dialog navigation first, so Tab,
// Enter and Escape work while a library call blocks the thread. A WM_QUIT is left queued.
void PumpMessages(HWND dialog);

// Registers the common controls the dialog template uses (progress bar, link control).
void InitDialogControls();

class CBrenloUpdateDlg : public Host, public DialogView {
public:
    // `resources`: the active resource module (template, icon). `appName`: the caption of the
    // application's own boxes (the program file's name without its extension).
    CBrenloUpdateDlg(HMODULE resources, Text appName);
    ~CBrenloUpdateDlg() override;
    CBrenloUpdateDlg(const CBrenloUpdateDlg&) = delete;
    CBrenloUpdateDlg& operator=(const CBrenloUpdateDlg&) = delete;

    // Runs the dialog modally; its end result, or -1 when the template could not be made into a
    // window (no window is shown then).
    INT_PTR DoModal(HWND parent = nullptr);
    // Makes the dialog without a loop of its own; the caller pumps. nullptr on failure.
    HWND Create(HWND parent = nullptr);

    HWND Handle() const { return m_hWnd; }
    HICON WindowIcon() const { return m_hIcon; }
    // The result handed to EndDialog, -1 while the dialog has not ended.
    int EndResult() const { return m_endResult; }

    // Host
    Answer MessageBox(WindowHandle owner, const Text& text, const Text& caption, Buttons buttons,
                      app::Icon icon) override;
    Text ProgramPath() override;
    void Pause(std::chrono::milliseconds length) override;
    LocalClock Now() override;

    // DialogView
    WindowHandle Window() override { return m_hWnd; }
    Text WindowTitle() override;
    void SetWindowTitle(const Text& title) override;
    void SetStatusText(const Text& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgress(int position) override;
    void EnableControl(int id, bool enable) override;
    void StartTimer(int id, std::chrono::milliseconds period) override;
    void StopTimer(int id) override;
    Answer AppMessageBox(const Text& text, Buttons buttons, app::Icon icon) override;
    void EndDialog(int result) override;

protected:
    // The message map: every message of the dialog comes through here.
    virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void PumpThunk(void* context);

    BOOL OnInitDialog();
    bool OnPaint();
    void OnCommand(int id, int code);
    bool OnNotify(const NMHDR& header);

    HMODULE m_resources;
    Text m_appName;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    HWND m_hWnd = nullptr;
    UpdateDialog m_dialog;
    int m_endResult = -1;
    bool m_inUpdateCommand = false;
};

// Native Windows local time with the zone's offsets: the standard offset is -Bias, the daylight
// offset -DaylightBias while the system says daylight time is in effect.
LocalClock WindowsLocalClock();

}  // namespace kelvra::app::win32
