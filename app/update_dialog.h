// The main dialog's behaviour, free of any toolkit: start-up of the dialog, the Update command
// with its one-logger check, the engine run and its result, the one-second status poll that turns
// the engine's stage into a text and a bar, the close command and the version box. A face (the Qt
// dialog, the Win32 dialog, the command-line tool) routes its events here and draws through
// DialogView.
#pragma once

#include <chrono>

#include "app/flashmere.h"
#include "app/host.h"
#include "app/text.h"

namespace kelvra::app {

// Control and timer numbers of the main dialog.
inline constexpr int kUpdateButton = 1000;
inline constexpr int kProgressBar = 1003;
inline constexpr int kStatusLine = 1004;
inline constexpr int kCloseButton = 1;  // the OK command
inline constexpr int kVersionLink = 1006;
inline constexpr int kStatusTimer = 1234;
inline constexpr std::chrono::milliseconds kStatusPeriod{1000};
inline constexpr int kDialogOk = 1;

// The rights line of the version box.
inline constexpr char16_t kRightsNotice[] = u"Copyright (C) 2026 The Kelvra toolkit developers";

class DialogView {
public:
    virtual ~DialogView() = default;
    virtual WindowHandle Window() = 0;
    virtual Text WindowTitle() = 0;
    virtual void SetWindowTitle(const Text& title) = 0;
    virtual void SetStatusText(const Text& text) = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void StartTimer(int id, std::chrono::milliseconds period) = 0;
    virtual void StopTimer(int id) = 0;
    // A box of the application: its caption is the application's name.
    virtual Answer AppMessageBox(const Text& text, Buttons buttons, Icon icon) = 0;
    // Ends the modal dialog once control is back in its own loop.
    virtual void EndDialog(int result) = 0;
};

// The status line and bar for one poll of the engine's stage and progress.
struct StageView {
    Text text;
    int bar = -1;  // -1: the bar stays where it is
};
StageView StageText(int stage, int progress);

class UpdateDialog {
public:
    UpdateDialog(DialogView& view, Host& host);

    void OnInitDialog();
    void OnUpdate();
    // false: not the status timer; the face does its default processing.
    bool OnTimer(int id);
    void OnOK();
    void OnVersionLink();

    bool Updating() const { return m_bUpdating != 0; }
    int LastResult() const { return m_lastResult; }
    // What ended the last Update command: the step, its code and this run's flight log.
    const RunOutcome& Outcome() const { return m_adapter.Outcome(); }
    CFlashmere_Kelvra& Adapter() { return m_adapter; }

private:
    DialogView& m_view;
    CFlashmere_Kelvra m_adapter;
    int m_bUpdating = 0;
    bool m_inUpdateCommand = false;  // from the click until the clock offer has ended
    int m_lastResult = 0;
};

}  // namespace kelvra::app
