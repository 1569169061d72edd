// The Update command, the status poll, the close command and the version box of the main dialog.
#include "app/update_dialog.h"

#include <array>

#include "VxBrenloUpdate.h"
#include "app/catalogue.h"
#include "app/run_record.h"
#include "common/ports.h"

namespace kelvra::app {
namespace {

// The engine's stages whose line says more than its text: the signature names the model, writing
// and verifying count their percent.
constexpr int kModelStage = VXBRENLOUPDATE_STAGE_SIGNATURE;
constexpr int kWriteStage = VXBRENLOUPDATE_STAGE_PROGRAM;
constexpr int kVerifyStage = VXBRENLOUPDATE_STAGE_VERIFY;
constexpr int kLastStage = VXBRENLOUPDATE_STAGE_DONE;
constexpr int kNoRun = -1;

}  // namespace

StageView StageText(int stage, int progress) {
    if (stage < 0 || stage > kLastStage) return {LoadText(kBadStageText), -1};
    const int id = kFirstStageText + stage;
    switch (stage) {
        case kModelStage:
            return {LoadModelText(id), -1};
        case kWriteStage:
            // Writing fills the lower half of the bar and verifying the upper: progress 60 puts it
            // at 30 here and at 80 there.
            return {formatInt(LoadText(id), progress), progress / 2};
        case kVerifyStage:
            return {formatInt(LoadText(id), progress), 50 + progress / 2};
        default:
            return {LoadText(id), -1};
    }
}

UpdateDialog::UpdateDialog(DialogView& view, Host& host) : m_view(view), m_adapter(host) {}

void UpdateDialog::OnInitDialog() {
    m_adapter.SetOwner(m_view.Window());
    m_bUpdating = 0;
    m_view.SetWindowTitle(m_adapter.GetTitle());
    m_view.SetProgressRange(0, 100);
    m_view.SetStatusText(LoadModelText(kStatusStartText));
}

void UpdateDialog::OnUpdate() {
    // The waits of a run and of the clock offer keep the window alive, so a click can arrive
    // inside this command: one queued before the button went grey, or one on the enabled button
    // during the clock offer. Commands never nest.
    if (m_bUpdating || m_inUpdateCommand) return;
    m_inUpdateCommand = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_inUpdateCommand};
    m_view.SetStatusText(Text());
    m_view.SetProgress(0);
    m_adapter.ResetOutcome();
    RunRecording recording(m_adapter);  // the history's record, at the command's end

    std::array<unsigned short, kPortTableSize> table{};
    if (m_adapter.CheckConnection(table.data()) == 0) return;

    m_view.EnableControl(kUpdateButton, false);
    m_view.StartTimer(kStatusTimer, kStatusPeriod);
    m_bUpdating = 1;

    int result = kNoRun;
    for (int port = 0; port < kPortTableSize; ++port) {
        if (table[static_cast<std::size_t>(port)] == 0) continue;
        m_view.EnableControl(kCloseButton, false);
        result = m_adapter.RunUpdate(port);
        recording.RunEnded();
        m_view.EnableControl(kCloseButton, true);
        break;
    }

    m_view.StopTimer(kStatusTimer);
    m_bUpdating = 0;
    m_view.EnableControl(kUpdateButton, true);
    m_lastResult = result;

    if (result < 0) {
        const Text text = m_adapter.ShowFailure(result);
        m_view.SetStatusText(text);
        return;
    }
    // Programmed without the verify pass, the logger does not start its firmware until an update
    // with verify runs: neither the success text nor the clock offer; the face says what it is.
    if (m_adapter.Outcome().ProgrammedUnverified()) return;
    const Text success = LoadText(kSuccessText);
    m_view.SetStatusText(success);
    m_view.AppMessageBox(success, Buttons::Ok, Icon::Information);
    m_view.SetProgress(100);
    m_adapter.OfferClockSet();
}

bool UpdateDialog::OnTimer(int id) {
    if (id != kStatusTimer) return false;
    int stage = 0;
    int progress = 0;
    m_adapter.GetStatus(&stage, &progress);
    const StageView shown = StageText(stage, progress);
    // Stages without a bar value leave the last position standing.
    if (shown.bar >= 0) m_view.SetProgress(shown.bar);
    m_view.SetStatusText(shown.text);
    return true;
}

void UpdateDialog::OnOK() {
    if (m_bUpdating == 1 && m_adapter.ConfirmClose() != Answer::Yes) return;
    m_view.EndDialog(kDialogOk);
}

void UpdateDialog::OnVersionLink() {
    Text text = m_view.WindowTitle();
    text += u"\n\n";
    text += kRightsNotice;
    m_view.AppMessageBox(text, Buttons::Ok, Icon::Information);
}

}  // namespace kelvra::app
