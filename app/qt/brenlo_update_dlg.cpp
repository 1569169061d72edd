// The main dialog in Qt. The libraries run the dialog's event pump while they wait for the logger,
// so the status timer, painting and the Close button stay alive inside a run that blocks this
// thread; everything the dialog decides is UpdateDialog's.
#include "app/qt/brenlo_update_dlg.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "KelvraPlatform.h"
#include "app/qt/qtext.h"
#include "app/qt/stop_request.h"

namespace kelvra::app::qt {
namespace {

// The result of the platform's default cancel command (Escape).
constexpr int kDialogCancel = 2;
// The system's icon size, which the minimised window centres its icon by.
constexpr int kSystemIconSize = 32;
// How often the dialog looks for a stop request; the libraries' waits pump its timers too.
constexpr int kStopPollMs = 100;

// The dialog whose run UpdateInProgress() tells of.
std::atomic<CBrenloUpdateDlg*> g_dialog{nullptr};

QMessageBox::Icon qtIcon(app::Icon icon) {
    return icon == app::Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon;
}

}  // namespace

bool UpdateInProgress() {
    CBrenloUpdateDlg* dialog = g_dialog.load();
    return dialog != nullptr && dialog->Sequence().Updating();
}

QString ApplicationName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

Answer ShowMessageBox(const BoxRequest& request) {
    const bool yesNo = request.buttons == Buttons::YesNo;
    QMessageBox box(qtIcon(request.icon), request.caption, request.text,
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, request.owner);
    box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    box.setFont(request.owner != nullptr ? request.owner->font() : box.font());
    const int pressed = box.exec();
    if (!yesNo) return Answer::Ok;
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

CBrenloUpdateDlg::CBrenloUpdateDlg(const DialogTemplate& tpl, const QIcon& icon,
                                   const QString& programPath, QWidget* parent)
    : QDialog(parent), m_hIcon(icon), m_programPath(programPath), m_dialog(*this, *this) {
    // A caption without a system menu: no close box, no minimise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(toQString(tpl.caption));
    m_controls = BuildDialog(*this, tpl);
    if (!m_hIcon.isNull()) setWindowIcon(m_hIcon);

    if (auto* update = qobject_cast<QAbstractButton*>(Control(kUpdateButton)))
        connect(update, &QAbstractButton::clicked, this, [this] { onUpdateClicked(); });
    if (auto* close = qobject_cast<QAbstractButton*>(Control(kCloseButton)))
        connect(close, &QAbstractButton::clicked, this, [this] { m_dialog.OnOK(); });
    if (auto* link = qobject_cast<QLabel*>(Control(kVersionLink)))
        connect(link, &QLabel::linkActivated, this, [this] { m_dialog.OnVersionLink(); });

    m_stopPoll = new QTimer(this);
    connect(m_stopPoll, &QTimer::timeout, this, [this] {
        if (TakeStopRequest()) Stop();
    });
    m_stopPoll->start(kStopPollMs);

    KelvraPlatform_SetMessagePump(&CBrenloUpdateDlg::pumpThunk, this);
    g_dialog.store(this);
    m_dialog.OnInitDialog();
}

CBrenloUpdateDlg::~CBrenloUpdateDlg() {
    CBrenloUpdateDlg* self = this;
    g_dialog.compare_exchange_strong(self, nullptr);
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    for (auto& [id, timer] : m_timers) timer->stop();
}

void CBrenloUpdateDlg::pumpThunk(void*) {
    // Called from inside the libraries' waits on this thread: timers, painting, clicks.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QWidget* CBrenloUpdateDlg::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CBrenloUpdateDlg::onUpdateClicked() {
    // Clicks that reach us while the command still shows its result or offers the clock (the
    // Update button is enabled again by then) wait for it; they never nest a second run.
    if (m_inUpdate) return;
    m_inUpdate = true;
    m_dialog.OnUpdate();
    m_inUpdate = false;
    if (m_pendingEnd != 0) {
        const int result = m_pendingEnd;
        m_pendingEnd = 0;
        done(result);
    }
}

void CBrenloUpdateDlg::Stop() {
    m_stopping = true;
    if (m_dialog.Updating()) m_dialog.Adapter().Cancel();
    // A box open now (the close question, the clock offer, the version box) returns its default
    // answer: No, or Ok.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        if (box->isVisible()) box->reject();
    EndDialog(kDialogCancel);
}

Answer CBrenloUpdateDlg::present(const BoxRequest& request) {
    if (m_stopping) {
        std::fprintf(stderr, "flashmere: %s\n", request.text.toLocal8Bit().constData());
        return request.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
    return m_presenter ? m_presenter(request) : ShowMessageBox(request);
}

// --- DialogView ---

Text CBrenloUpdateDlg::WindowTitle() { return fromQString(windowTitle()); }

void CBrenloUpdateDlg::SetWindowTitle(const Text& title) { setWindowTitle(toQString(title)); }

void CBrenloUpdateDlg::SetStatusText(const Text& text) {
    if (auto* label = qobject_cast<QLabel*>(Control(kStatusLine))) label->setText(toQString(text));
}

void CBrenloUpdateDlg::SetProgressRange(int low, int high) {
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kProgressBar))) bar->setRange(low, high);
}

void CBrenloUpdateDlg::SetProgress(int position) {
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kProgressBar))) bar->setValue(position);
}

void CBrenloUpdateDlg::EnableControl(int id, bool enable) {
    if (QWidget* w = Control(id)) w->setEnabled(enable);
}

void CBrenloUpdateDlg::StartTimer(int id, std::chrono::milliseconds period) {
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { m_dialog.OnTimer(id); });
    }
    timer->start(static_cast<int>(period.count()));
}

void CBrenloUpdateDlg::StopTimer(int id) {
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second->stop();
}

Answer CBrenloUpdateDlg::AppMessageBox(const Text& text, Buttons buttons, app::Icon icon) {
    return present({this, toQString(text), ApplicationName(), buttons, icon, true});
}

void CBrenloUpdateDlg::EndDialog(int result) {
    // The modal dialog ends once the Update command has returned to the dialog's own loop.
    if (m_inUpdate) {
        m_pendingEnd = result;
        return;
    }
    done(result);
}

// --- Host ---

Answer CBrenloUpdateDlg::MessageBox(WindowHandle owner, const Text& text, const Text& caption,
                                    Buttons buttons, app::Icon icon) {
    return present(
        {static_cast<QWidget*>(owner), toQString(text), toQString(caption), buttons, icon, false});
}

Text CBrenloUpdateDlg::ProgramPath() { return fromQString(m_programPath); }

void CBrenloUpdateDlg::Pause(std::chrono::milliseconds length) {
    // The thread waits, the window does not: its events go on meanwhile.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(length.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// --- Events ---

void CBrenloUpdateDlg::reject() { EndDialog(kDialogCancel); }

void CBrenloUpdateDlg::closeEvent(QCloseEvent* event) {
    // The window manager's close is the cancel command, as Escape is.
    event->ignore();
    if (isVisible()) reject();
}

void CBrenloUpdateDlg::paintEvent(QPaintEvent* event) {
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const int x = (width() - kSystemIconSize + 1) / 2;
    const int y = (height() - kSystemIconSize + 1) / 2;
    m_hIcon.paint(&painter, QRect(x, y, kSystemIconSize, kSystemIconSize));
}

}  // namespace kelvra::app::qt
