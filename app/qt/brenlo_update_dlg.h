// The updater's main dialog in Qt: the widgets of template 102, routed to the toolkit-neutral
// UpdateDialog, which holds the whole sequence. This class only draws, times and asks.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>
#include <map>

#include "app/host.h"
#include "app/qt/dialog_layout.h"
#include "app/update_dialog.h"

class QTimer;

namespace kelvra::app::qt {

// One message box as the dialog would show it. `application`: the application's own box,
// whose caption is the program's name.
struct BoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    Buttons buttons = Buttons::Ok;
    app::Icon icon = app::Icon::None;
    bool application = false;
};
// Shows a box and returns the answer. The default is a modal QMessageBox; tests and the
// benchmark put their own in.
using BoxPresenter = std::function<Answer(const BoxRequest&)>;
Answer ShowMessageBox(const BoxRequest& box);

class CBrenloUpdateDlg : public QDialog, public DialogView, public Host {
    Q_OBJECT
public:
    // `tpl`: dialog template 102 of the active resource module. `programPath`: the program whose
    // folder holds the firmware and the version file.
    CBrenloUpdateDlg(const DialogTemplate& tpl, const QIcon& icon, const QString& programPath,
                     QWidget* parent = nullptr);
    ~CBrenloUpdateDlg() override;

    void SetBoxPresenter(BoxPresenter presenter) { m_presenter = std::move(presenter); }
    UpdateDialog& Sequence() { return m_dialog; }
    QWidget* Control(int id) const;
    const QIcon& DialogIcon() const { return m_hIcon; }
    // The session ends (a stop signal): a run in progress is cancelled where it safely can, open
    // boxes are dismissed, and the dialog ends with the cancel command's result once the Update
    // command has returned. What a box would still have told goes to the terminal instead.
    void Stop();

    // DialogView
    WindowHandle Window() override { return static_cast<QWidget*>(this); }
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

    // Host
    Answer MessageBox(WindowHandle owner, const Text& text, const Text& caption, Buttons buttons,
                      app::Icon icon) override;
    Text ProgramPath() override;
    void Pause(std::chrono::milliseconds length) override;

public slots:
    void reject() override;  // Escape: the default cancel, no question

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onUpdateClicked();
    Answer present(const BoxRequest& request);
    static void pumpThunk(void* context);

    ControlMap m_controls;
    QIcon m_hIcon;
    QString m_programPath;
    UpdateDialog m_dialog;
    BoxPresenter m_presenter;
    std::map<int, QTimer*> m_timers;
    bool m_inUpdate = false;  // the Update command has not returned yet
    int m_pendingEnd = 0;     // an end asked for meanwhile (0: none)
    bool m_stopping = false;  // Stop() was called: no box waits for a person any more
    QTimer* m_stopPoll = nullptr;
};

// The program's name as the application's boxes show it: the program file without extension.
QString ApplicationName();

// True while a dialog's engine run is going: for a program that ends in the middle of one (Qt
// exits on the spot when the display goes away) to say so.
bool UpdateInProgress();

}  // namespace kelvra::app::qt
