// Drives the real Flashmere.exe from outside, as a person would: starts it, presses Update,
// answers its message boxes, follows its status line and bar, and closes it. It reports what it
// saw and exits 0 only when the update succeeded with the stage texts shown during the run.
//   drive_flashmere <Flashmere.exe> [--clock yes|no] [--firmware-kib N] [--hold SECONDS]
// --firmware-kib writes a Tessiv.hex of that size beside the program first; --hold keeps the
// window open that long after the update (for a screenshot) before closing it.
#include <windows.h>
#undef MessageBox

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.h"
#include "app/paths.h"
#include "app/update_dialog.h"
#include "app/win32/resource_library.h"
#include "engine/hex_write.h"

namespace {

using namespace kelvra::app;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;
constexpr auto kRunLimit = 600s;
constexpr auto kLook = 100ms;
constexpr auto kQuietAfterBox = 2s;
// An answer that a box does not take is given again until the box closes, and a box that
// never does ends the run.
constexpr auto kAnswerAgain = 2s;
constexpr auto kBoxLimit = 60s;
constexpr UINT kAnswerLimitMs = 5000;
constexpr int kBoxTextId = 0xFFFF;  // the text control of a message box

// Flushed at once, so that the lines already printed survive if the driver is stopped halfway.
void say(const std::string& what, const Text& text = Text()) {
    std::printf("%s%s\n", what.c_str(), toUtf8(text).c_str());
    std::fflush(stdout);
}

// The cast works because wchar_t is 16 bits wide on Windows, like char16_t.
const wchar_t* wide(const Text& t) { return reinterpret_cast<const wchar_t*>(t.c_str()); }

// Sends WM_GETTEXT itself, because GetWindowText cannot read a control in another process. A
// window that hangs or does not answer within the limit gives an empty text, and a text over 1023
// characters is cut.
Text textOf(HWND window) {
    wchar_t buffer[1024] = {};
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, kAnswerLimitMs, &length))
        return {};
    return Text(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length));
}

// Gives 0 when the bar cannot be asked, which can't be mistaken for a finished update at 100.
int barOf(HWND dialog) {
    DWORD_PTR position = 0;
    SendMessageTimeoutW(GetDlgItem(dialog, kProgressBar), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG,
                        kAnswerLimitMs, &position);
    return static_cast<int>(position);
}

bool isClass(HWND window, const wchar_t* name) {
    wchar_t buffer[64] = {};
    GetClassNameW(window, buffer, 64);
    return lstrcmpW(buffer, name) == 0;
}

// Carries the question into the EnumWindows callback and the answer back out.
struct Search {
    DWORD process;
    HWND owner;  // nullptr: the main dialog; else a box owned by it
    HWND found = nullptr;
};

// Returning TRUE continues the enumeration, FALSE ends it at the first match. The main dialog and
// message boxes share the class #32770, so the class alone cannot tell them apart.
BOOL CALLBACK look(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != s->process || !IsWindowVisible(window) || !isClass(window, L"#32770"))
        return TRUE;
    // Only a window holding both the update button and the version link counts as the main dialog.
    const bool isMain =
        GetDlgItem(window, kUpdateButton) != nullptr && GetDlgItem(window, kVersionLink) != nullptr;
    if ((s->owner == nullptr && isMain) ||
        (s->owner != nullptr && !isMain && GetWindow(window, GW_OWNER) == s->owner)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find(DWORD process, HWND owner) {
    Search s{process, owner};
    EnumWindows(look, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Posted so that the driver does not wait for the click: a sent click would block here while the
// program shows a modal box that the driver itself has to answer.
void press(HWND window, int id) { PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

// A box is answered with the command its button sends when clicked. A posted click is not
// enough there: the button reports a click only when its point lies inside the button, and
// 32-bit programs under Wine can lay a box out with buttons of no size (seen after a fast run).
void answer(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool hasNoArea(HWND window) {
    RECT area{};
    return !GetClientRect(window, &area) || IsRectEmpty(&area);
}

// A firmware image of `kib` KiB in Intel HEX: a counting pattern in 16-byte records, with
// extended linear address records past 64 KiB.
void writeFirmware(const Text& path, int kib) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kib) * 1024);
    for (std::size_t at = 0; at < image.size(); ++at)
        image[at] = static_cast<std::uint8_t>(at * 7 + 1);
    std::ofstream(std::filesystem::path(path), std::ios::binary) << kelvra::engine::HexText(image);
}

// Compares only the part before the bracket, so a stage text "abc[0/100]" also matches the status
// "abc[37/100]". A text without a bracket must match as a whole prefix. Empty stage texts are
// skipped, since an empty prefix would match every status.
bool isStageText(const Text& status) {
    for (int stage = 0; stage <= 10; ++stage) {
        const Text text = StageText(stage, 0).text;
        const std::size_t cut = text.find(u'[');  // stages 7 and 8 carry their progress after it
        if (!text.empty() &&
            status.compare(0, cut == Text::npos ? text.size() : cut, text.substr(0, cut)) == 0)
            return true;
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        say("usage: drive_flashmere <Flashmere.exe> [--clock yes|no] [--firmware-kib N] [--hold "
            "S]");
        return 2;
    }
    const Text program(reinterpret_cast<const char16_t*>(argv[1]));
    bool clockYes = true;
    int firmwareKiB = 0;
    int holdSeconds = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::wstring option = argv[i];
        if (option == L"--clock") clockYes = std::wstring(argv[i + 1]) == L"yes";
        if (option == L"--firmware-kib") firmwareKiB = _wtoi(argv[i + 1]);
        if (option == L"--hold") holdSeconds = _wtoi(argv[i + 1]);
    }

    // The texts the program shows, from its own resources.
    kelvra::app::win32::ResourceLibrary resources;
    if (!resources.Load(program)) {
        say("cannot read the resources of the program");
        return 2;
    }
    ResourceModule catalogue = kelvra::app::win32::ReadStringTable(resources.Active());
    setResourceModule(&catalogue);
    if (firmwareKiB > 0)
        writeFirmware(JoinPath(ProgramFolderOf(program), u"Tessiv.hex"), firmwareKiB);

    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    std::wstring commandLine = L"\"" + std::wstring(wide(program)) + L"\"";
    if (!CreateProcessW(wide(program), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &start, &child)) {
        say("cannot start the program");
        return 2;
    }
    const DWORD process = child.dwProcessId;

    HWND dialog = nullptr;
    for (auto end = std::chrono::steady_clock::now() + kStartLimit;
         dialog == nullptr && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(kLook))
        dialog = find(process, nullptr);
    if (dialog == nullptr) {
        say("no dialog appeared");
        TerminateProcess(child.hProcess, 3);
        return 2;
    }
    say("title: ", textOf(dialog));
    say("status: ", textOf(GetDlgItem(dialog, kStatusLine)));
    press(dialog, kUpdateButton);

    std::vector<Text> statuses;
    int boxes = 0;
    bool sawStage = false;
    bool sawClockQuestion = false;
    auto lastBox = std::chrono::steady_clock::now();
    const auto end = std::chrono::steady_clock::now() + kRunLimit;
    for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(kLook)) {
        const Text status = textOf(GetDlgItem(dialog, kStatusLine));
        if (statuses.empty() || statuses.back() != status) {
            statuses.push_back(status);
            say("status: ", status);
            if (isStageText(status)) sawStage = true;
        }
        if (HWND box = find(process, dialog)) {
            const Text text = textOf(GetDlgItem(box, kBoxTextId));
            say("box [" + toUtf8(textOf(box)) + "]: ", text);
            ++boxes;
            const bool question = GetDlgItem(box, IDYES) != nullptr;
            if (question) sawClockQuestion = sawClockQuestion || text == LoadModelText(1007);
            const int button = !question ? IDOK : clockYes ? IDYES : IDNO;
            if (hasNoArea(GetDlgItem(box, button))) say("the box's button has no area on screen");
            const auto shown = std::chrono::steady_clock::now();
            auto answered = shown;
            answer(box, button);
            while (IsWindow(box)) {
                std::this_thread::sleep_for(kLook);
                const auto now = std::chrono::steady_clock::now();
                if (now - shown > kBoxLimit) {
                    say("the box did not close when answered: ", text);
                    TerminateProcess(child.hProcess, 3);
                    return 1;
                }
                if (now - answered > kAnswerAgain) {
                    say("answered the box again");
                    answer(box, button);
                    answered = now;
                }
            }
            lastBox = std::chrono::steady_clock::now();
            continue;
        }
        const bool idle = IsWindowEnabled(GetDlgItem(dialog, kUpdateButton)) != 0;
        if (boxes > 0 && idle && std::chrono::steady_clock::now() - lastBox > kQuietAfterBox) break;
    }

    const bool succeeded = textOf(GetDlgItem(dialog, kStatusLine)) == LoadText(1004) &&
                           barOf(dialog) == 100 && sawClockQuestion;
    say(std::string("bar: ") + std::to_string(barOf(dialog)));
    say(succeeded ? "result: update succeeded" : "result: update did not succeed");
    if (!sawStage) say("no stage text was shown during the run");

    if (holdSeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
    press(dialog, IDOK);
    if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
        say("the program did not end after Close");
        TerminateProcess(child.hProcess, 3);
        return 1;
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    setResourceModule(nullptr);
    return succeeded && sawStage ? 0 : 1;
}
