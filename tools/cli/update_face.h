// The terminal face of the updater core: a DialogView and Host that print instead of drawing a
// window. One face per logger run; a board shows the runs' status lines together (one line per
// logger, redrawn in place on a terminal, plain lines otherwise, JSON events with --json).
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/flashmere.h"
#include "app/host.h"
#include "app/update_dialog.h"

namespace kelvra::cli {

class Board {
public:
    explicit Board(std::size_t slots) : lines_(slots) {}
    // The status text and bar of one run changed.
    void status(std::size_t slot, int port, const std::string& text, int bar);
    // A message box of one run: printed above the board.
    void message(std::size_t slot, int port, const std::string& text, const std::string& answer);
    // A yes/no question of one run, asked above the board on the terminal; the typed line, or
    // empty when the program was interrupted while it waited.
    std::string ask(std::size_t slot, int port, const std::string& question);
    // Leaves the board drawn as it is and moves below it.
    void finish();

private:
    struct Line {
        int port = 0;
        std::string text;
        int bar = 0;
        int printedBar = -1;
        std::string printedText;
    };
    std::string render(const Line& line) const;
    void redrawLocked();
    void eraseLocked();

    std::vector<Line> lines_;
    std::size_t drawn_ = 0;  // lines of the board on the terminal below the messages
};

// How a yes/no question of the core (the clock offer) is answered.
enum class Reply { Yes, No, Ask };

class TerminalFace : public app::DialogView, public app::Host {
public:
    TerminalFace(Board& board, std::size_t slot, Reply clockReply)
        : board_(board), slot_(slot), clockReply_(clockReply) {}

    void setPort(int port) { port_ = port; }
    // From here on status changes are shown (after the dialog's start-up).
    void start() { started_ = true; }
    bool timerRunning() const { return timerRunning_; }
    const std::vector<app::Text>& boxes() const { return boxes_; }

    // DialogView
    app::WindowHandle Window() override { return nullptr; }
    app::Text WindowTitle() override { return title_; }
    void SetWindowTitle(const app::Text& title) override { title_ = title; }
    void SetStatusText(const app::Text& text) override;
    void SetProgressRange(int, int) override {}
    void SetProgress(int position) override;
    void EnableControl(int, bool) override {}
    void StartTimer(int id, std::chrono::milliseconds) override;
    void StopTimer(int id) override;
    app::Answer AppMessageBox(const app::Text& text, app::Buttons buttons, app::Icon icon) override;
    void EndDialog(int) override {}

    // Host
    app::Answer MessageBox(app::WindowHandle owner, const app::Text& text, const app::Text& caption,
                           app::Buttons buttons, app::Icon icon) override;
    app::Text ProgramPath() override;
    void Pause(std::chrono::milliseconds length) override;

private:
    void show();

    Board& board_;
    std::size_t slot_;
    Reply clockReply_;
    int port_ = 0;
    app::Text title_;
    std::string status_;
    int bar_ = 0;
    bool started_ = false;
    bool runStarted_ = false;
    bool timerRunning_ = false;
    std::vector<app::Text> boxes_;
};

// Drives a dialog's status timer from the libraries' message pump on the calling thread (the
// libraries run it at least every 20 ms inside their waits), and turns Ctrl-C into the engine's
// cancel. Installed for its lifetime.
class TimerPump {
public:
    TimerPump(app::UpdateDialog& dialog, TerminalFace& face);
    ~TimerPump();
    TimerPump(const TimerPump&) = delete;
    TimerPump& operator=(const TimerPump&) = delete;

private:
    static void thunk(void* self);
    void pump();
    app::UpdateDialog& dialog_;
    TerminalFace& face_;
    std::chrono::steady_clock::time_point last_{};
};

// How a run ended, in words: its result code's meaning, or why it did not run.
std::string outcomeMeaning(const app::RunOutcome& outcome);
// What to do after a run that did not succeed, from its code and where the engine stopped; empty
// when there is nothing particular.
std::string outcomeAdvice(const app::RunOutcome& outcome);
// How the clock offer ended, as the JSON result events name it ("set", "failed", ...).
const char* clockName(app::ClockResult clock);
// A path as UTF-8 text for output.
std::string pathText(const std::filesystem::path& path);

}  // namespace kelvra::cli
