// The terminal face of the updater core: status lines and bars, message boxes as printed
// messages, questions answered by flags or at a prompt, the status timer run from the pump.
#include "tools/cli/update_face.h"

#include <iostream>
#include <thread>

#include "KelvraPlatform.h"
#include "VxBrenloUpdate.h"
#include "app/catalogue.h"
#include "platform/hostos/terminal.h"
#include "platform/system.h"
#include "tools/cli/cli.h"
#include "tools/cli/codes.h"
#include "tools/cli/output.h"
#include "tools/cli/signals.h"

namespace kelvra::cli {
namespace {

constexpr int kBarWidth = 24;
// The face polls the engine more often than the dialog's one second, for a smooth bar.
constexpr std::chrono::milliseconds kPollPeriod{200};
// Without a terminal a line is printed for every tenth of the bar, not for every percent.
constexpr int kPlainStep = 10;
// How often a question waiting for its answer looks whether it was interrupted.
constexpr std::chrono::milliseconds kAnswerPoll{100};

// A port of 0 or less means no logger has been settled on yet, so the prefix reads "update"
// instead of "COM0".
std::string portLabel(int port) { return port > 0 ? "COM" + std::to_string(port) : "update"; }

// A box's text under its port label: its further lines indented.
std::string indented(std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 3)
        text.replace(at, 1, "\n  ");
    return text;
}

}  // namespace

// --- Board ---

std::string Board::render(const Line& line) const {
    // Integer division rounds down: 50 gives 12 of the 24 cells and 99 gives 23, so the bar fills
    // only at 100. The value must stay within 0 to 100, since a negative cell count cast to size_t
    // would ask for a huge string.
    const int filled = line.bar * kBarWidth / 100;
    std::string s = portLabel(line.port) + " [" +
                    std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] ";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%% ", line.bar);
    return s + pct + line.text;
}

// Expects the caller to hold the printer's mutex and the cursor to stand just below the block. It
// moves up drawn_ lines and clears to the end of the screen. The zero test matters because
// terminals take a count of 0 as 1 and would wipe a line that is not ours.
void Board::eraseLocked() {
    if (drawn_ == 0) return;
    out().rawLocked("\x1b[" + std::to_string(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
}

// Draws the lines of all slots, whichever one changed. The newline after each leaves the cursor
// below the block, where eraseLocked expects it.
void Board::redrawLocked() {
    eraseLocked();
    std::string s;
    for (const Line& l : lines_) s += "\r\x1b[K" + render(l) + "\n";
    out().rawLocked(s);
    drawn_ = lines_.size();
}

// Each run's thread reports through its own slot, but a redraw reads every line, so the lock
// covers both the stored fields and the output.
void Board::status(std::size_t slot, int port, const std::string& text, int bar) {
    Line& l = lines_.at(slot);
    Printer& p = out();
    const std::lock_guard<std::mutex> lock(p.mutex());
    l.port = port;
    l.text = text;
    l.bar = bar;
    if (p.json() || p.quiet()) return;
    if (p.terminal()) {
        redrawLocked();
        return;
    }
    if (text.empty() || text == l.printedText) return;
    // After a line printed at 42, one at 47 is held back even if its text differs, while 50 starts
    // a new tenth and prints. A new text at an unchanged bar prints too, as does 100 or the first
    // line, when printedBar is still negative.
    if (bar != l.printedBar && l.printedBar >= 0 && bar / kPlainStep == l.printedBar / kPlainStep &&
        bar != 100)
        return;
    l.printedText = text;
    l.printedBar = bar;
    out().rawLocked(portLabel(port) + ": " + text + "\n");
}

void Board::message(std::size_t slot, int port, const std::string& text,
                    const std::string& answer) {
    lines_.at(slot).port = port;
    Printer& p = out();
    const std::lock_guard<std::mutex> lock(p.mutex());
    // --quiet prints results and errors only; the result follows the boxes anyway.
    if (p.json() || p.quiet()) return;
    // The result box repeats the status line just shown.
    if (answer.empty() && text == lines_.at(slot).text &&
        (p.terminal() || text == lines_.at(slot).printedText))
        return;
    std::string shown = indented(text);
    if (!answer.empty()) shown += " [" + answer + "]";
    // The status line that repeats a box just printed (a refused firmware) is not printed again.
    if (answer.empty()) lines_.at(slot).printedText = text;
    if (p.terminal()) eraseLocked();
    out().rawLocked(portLabel(port) + ": " + shown + "\n");
    if (p.terminal() && !p.quiet()) redrawLocked();
}

std::string Board::ask(std::size_t slot, int port, const std::string& question) {
    lines_.at(slot).port = port;
    Printer& p = out();
    const std::lock_guard<std::mutex> lock(p.mutex());
    // Above the board, as a box: the question and the typed answer stay on the screen.
    if (p.terminal()) eraseLocked();
    out().rawLocked(portLabel(port) + ": " + indented(question) + " [y/N] ");
    std::string line;
    // Ctrl-C, SIGTERM or a hang-up while the question waits answers it No.
    while (!interrupted() && !hostos::waitForStandardInput(kAnswerPoll)) {}
    if (interrupted())
        out().rawLocked("\n");
    else
        std::getline(std::cin, line);
    if (p.terminal()) redrawLocked();
    return line;
}

// Forgets the block without erasing it: the last bars stay on the screen and later output follows
// below them.
void Board::finish() {
    const std::lock_guard<std::mutex> lock(out().mutex());
    drawn_ = 0;
}

// --- TerminalFace ---

void TerminalFace::show() {
    if (!runStarted_ && status_.empty()) return;
    Json j;
    int stage = -1;
    int progress = 0;
    // The engine keeps its run state per thread, so this has to run on the thread that runs the
    // update. These are the engine's own figures; "percent" is the dialog's bar position.
    VxBrenloUpdate_GetStatus(&stage, &progress);
    j.add("event", "progress")
        .add("port", port_)
        .add("stage", stage)
        .add("progress", progress)
        .add("percent", bar_)
        .add("text", status_);
    if (!status_.empty()) out().event(j);
    board_.status(slot_, port_, status_, bar_);
}

void TerminalFace::SetStatusText(const app::Text& text) {
    const std::string s = app::toUtf8(text);
    // The dialog is polled several times a second, so an unchanged text must not produce another
    // event or line.
    if (s == status_) return;
    status_ = s;
    // The dialog's greeting asks for a button press: a terminal run is already under way.
    if (!started_) return;
    show();
}

void TerminalFace::SetProgress(int position) {
    if (position == bar_) return;
    bar_ = position;
    if (started_) show();
}

// No real timer is created and the requested period is ignored: the flag lets TimerPump::pump call
// OnTimer at its own pace. StopTimer clears timerRunning_ but leaves runStarted_ set.
void TerminalFace::StartTimer(int id, std::chrono::milliseconds) {
    if (id != app::kStatusTimer) return;
    runStarted_ = true;
    timerRunning_ = true;
}

void TerminalFace::StopTimer(int id) {
    if (id == app::kStatusTimer) timerRunning_ = false;
}

app::Answer TerminalFace::AppMessageBox(const app::Text& text, app::Buttons buttons,
                                        app::Icon icon) {
    return MessageBox(nullptr, text, title_, buttons, icon);
}

namespace {

// The boxes of a connection check that found no logger to use: the run's report says the same
// in kelvra's words, with what to do, so the terminal shows it once.
bool connectionBox(const app::Text& text) {
    for (const int id : {app::kNoLoggerText, app::kSeveralLoggersText, app::kPortBusyText,
                         app::kNoPortAccessText, app::kNoLatchAccessText})
        if (text == app::LoadModelText(id)) return true;
    return false;
}

}  // namespace

app::Answer TerminalFace::MessageBox(app::WindowHandle, const app::Text& text, const app::Text&,
                                     app::Buttons buttons, app::Icon) {
    boxes_.push_back(text);
    const std::string message = app::toUtf8(text);
    app::Answer answer = app::Answer::Ok;
    std::string shown;
    if (buttons == app::Buttons::YesNo) {
        Reply reply = clockReply_;
        if (reply == Reply::Ask && !out().interactive()) reply = Reply::No;
        if (reply == Reply::Ask) {
            const std::string line = board_.ask(slot_, port_, message);
            answer = (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) ? app::Answer::Yes
                                                                           : app::Answer::No;
        } else {
            answer = reply == Reply::Yes ? app::Answer::Yes : app::Answer::No;
            board_.message(slot_, port_, message, answer == app::Answer::Yes ? "yes" : "no");
        }
        shown = answer == app::Answer::Yes ? "yes" : "no";
    } else {
        if (!connectionBox(text)) board_.message(slot_, port_, message, "");
        shown = "ok";
    }
    Json j;
    j.add("event", "message")
        .add("port", port_)
        .add("text", message)
        .add("question", buttons == app::Buttons::YesNo)
        .add("answer", shown);
    out().event(j);
    return answer;
}

app::Text TerminalFace::ProgramPath() {
    return app::fromUtf8(platform::hostProgramDir() + "/kelvra");
}

void TerminalFace::Pause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

// --- TimerPump ---

TimerPump::TimerPump(app::UpdateDialog& dialog, TerminalFace& face) : dialog_(dialog), face_(face) {
    // The platform layer keeps a pointer to this object, so the destructor has to unregister it.
    // The dialog and face must outlive the pump, as they do in runOne.
    KelvraPlatform_SetMessagePump(&TimerPump::thunk, this);
}

TimerPump::~TimerPump() { KelvraPlatform_SetMessagePump(nullptr, nullptr); }

void TimerPump::thunk(void* self) { static_cast<TimerPump*>(self)->pump(); }

void TimerPump::pump() {
    // Asked on every call while interrupted: the core passes it to the engine once the engine
    // runs, and before that keeps the engine from starting.
    if (interrupted()) dialog_.Adapter().Cancel();
    // Comes after the interrupt check, so that Ctrl+C also works before the timer starts and
    // between polls.
    if (!face_.timerRunning()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kPollPeriod) return;
    last_ = now;
    // Set before the tick, so the lines OnTimer causes already carry the port the core has found.
    face_.setPort(dialog_.Adapter().Port());
    dialog_.OnTimer(app::kStatusTimer);
}

std::string outcomeMeaning(const app::RunOutcome& o) {
    switch (o.step) {
        case app::RunStep::Engine:
            if (o.ProgrammedUnverified())
                return "programmed, not verified: the logger will not start until an update with "
                       "verify runs";
            if (o.code == 0) return "success";
            return o.cancelled ? "cancelled: " + describeCode(Library::Engine, o.code).meaning
                               : describeCode(Library::Engine, o.code).meaning;
        case app::RunStep::ModeSwitch:
            return describeCode(Library::ModeSwitch, o.code).meaning;
        case app::RunStep::Cancel:
            return "cancelled before the engine started; the flash was not touched";
        case app::RunStep::FirmwareCheck:
            return o.detail;
        case app::RunStep::NoLogger:
            switch (o.blocked) {
                case app::RunOutcome::Blocked::Busy:
                    return "the logger is busy: another program holds its port";
                case app::RunOutcome::Blocked::NoPortAccess:
                    return "this user may not open the logger's port " + o.node;
                case app::RunOutcome::Blocked::NoLatchAccess:
                    return "this user may not open the bridge's USB device " + o.node +
                           "; the logger was not touched";
                case app::RunOutcome::Blocked::None:
                    break;
            }
            return "no Tessiv logger found";
        case app::RunStep::SeveralLoggers:
            return "more than one Tessiv logger is attached";
        case app::RunStep::None:
            break;
    }
    return "not run";
}

std::string outcomeAdvice(const app::RunOutcome& o) {
    // A logger whose application did not answer the mode switch may run nothing already (an
    // earlier update cut short after its erase): a run that stops before the erase leaves it so.
    constexpr const char* kNoApplication =
        "the mode switch got no answer: the logger may have no working firmware (an earlier "
        "update may have been cut short); let an update run to its end: run `kelvra update` again";
    if (o.Succeeded()) return {};
    if (o.ProgrammedUnverified())
        return "run `kelvra update` again without --no-verify: only a verified update lets the "
               "logger start its firmware";
    if (o.step == app::RunStep::Engine && o.cancelled)
        return o.FlashLeftErased()
                   ? "the flash had been erased: the logger may have no working firmware until "
                     "an update runs to its end; run `kelvra update` again"
               : o.FirmwareMayBeIncomplete()
                   ? kNoApplication
                   : "the flash was not erased: the logger keeps its firmware";
    if (o.step == app::RunStep::Cancel) return o.FirmwareMayBeIncomplete() ? kNoApplication : "";
    if (o.step == app::RunStep::Engine && !o.FlashLeftErased() && o.FirmwareMayBeIncomplete())
        return kNoApplication;
    if (o.step == app::RunStep::Engine) return describeCode(Library::Engine, o.code).advice;
    if (o.step == app::RunStep::ModeSwitch) return describeCode(Library::ModeSwitch, o.code).advice;
    if (!o.node.empty()) return permissionAdvice(o.node);
    return {};
}

const char* clockName(app::ClockResult clock) {
    switch (clock) {
        case app::ClockResult::Declined:
            return "declined";
        case app::ClockResult::Set:
            return "set";
        case app::ClockResult::Failed:
            return "failed";
        case app::ClockResult::NotOffered:
            break;
    }
    return "not_offered";
}

// In C++20 u8string returns char8_t text, which does not convert to std::string, so the bytes are
// copied as UTF-8. An empty path gives an empty string, which callers take as no flight log.
std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kelvra::cli
