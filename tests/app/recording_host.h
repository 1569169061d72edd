// A host and dialog view that record what the core shows and answer its message boxes from a
// script, so the sequence can be checked without a window.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/update_dialog.h"

namespace kelvra::app::test {

struct Box {
    WindowHandle owner = nullptr;
    Text text;
    Text caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    bool application = false;  // the application's own box (caption: the program's name)
};

class RecordingHost : public Host, public DialogView {
public:
    // Host
    Answer MessageBox(WindowHandle owner, const Text& text, const Text& caption, Buttons buttons,
                      Icon icon) override {
        return record({owner, text, caption, buttons, icon, false});
    }
    Text ProgramPath() override { return programPath; }
    void Pause(std::chrono::milliseconds length) override {
        pauses.push_back(length);
        if (onPause) onPause();
    }
    LocalClock Now() override { return clock; }

    // DialogView
    WindowHandle Window() override { return window; }
    Text WindowTitle() override { return title; }
    void SetWindowTitle(const Text& t) override { title = t; }
    void SetStatusText(const Text& text) override { statuses.push_back(text); }
    void SetProgressRange(int low, int high) override { range = {low, high}; }
    void SetProgress(int position) override { bars.push_back(position); }
    void EnableControl(int id, bool enable) override {
        enabled[id] = enable;
        enables.push_back({id, enable});
    }
    void StartTimer(int id, std::chrono::milliseconds period) override { timers[id] = period; }
    void StopTimer(int id) override { timers.erase(id); }
    Answer AppMessageBox(const Text& text, Buttons buttons, Icon icon) override {
        return record({nullptr, text, Text(), buttons, icon, true});
    }
    void EndDialog(int result) override { ended = result; }

    bool isEnabled(int id) const {
        const auto it = enabled.find(id);
        return it == enabled.end() || it->second;
    }
    Text status() const { return statuses.empty() ? Text() : statuses.back(); }
    int bar() const { return bars.empty() ? 0 : bars.back(); }

    // Answers for the boxes in order; a box without one gets Ok or No.
    std::deque<Answer> answers;
    // Runs inside every box, before it is answered (e.g. to look at the state it shows over).
    std::function<void(const Box&)> onBox;
    // Runs inside every pause (a window's events arrive there).
    std::function<void()> onPause;

    WindowHandle window = reinterpret_cast<WindowHandle>(0x1234);
    Text programPath = u"/opt/kelvra/flashmere";
    LocalClock clock;
    Text title;
    std::vector<Box> boxes;
    std::vector<Text> statuses;
    std::vector<int> bars;
    std::pair<int, int> range{0, 0};
    std::map<int, bool> enabled;
    std::vector<std::pair<int, bool>> enables;
    std::map<int, std::chrono::milliseconds> timers;
    std::vector<std::chrono::milliseconds> pauses;
    int ended = -1;

private:
    Answer record(Box box) {
        boxes.push_back(box);
        if (onBox) onBox(box);
        if (!answers.empty()) {
            const Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return box.buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
};

}  // namespace kelvra::app::test
