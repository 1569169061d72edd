// The Windows updater's main dialog: its message map, its painting while minimised, and the host
// services the core asks of the program (boxes, clock, pauses; the 8-bit paths are the core's
// default, the platform layer's ANSI form).
#include "app/win32/main_dialog.h"

#include <commctrl.h>

#include <utility>
#include <vector>

#include "KelvraPlatform.h"
#include "app/resources.h"
#include "app/win32/resource_library.h"

namespace kelvra::app::win32 {
namespace {

const wchar_t* wide(const Text& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

Text fromWide(const wchar_t* text, std::size_t length) {
    return Text(reinterpret_cast<const char16_t*>(text), length);
}

UINT boxStyle(Buttons buttons, app::Icon icon) {
    UINT style = buttons == Buttons::YesNo ? MB_YESNO : MB_OK;
    if (icon == app::Icon::Information) style |= MB_ICONINFORMATION;
    return style;
}

Answer answerOf(int pressed) {
    switch (pressed) {
        case IDYES:
            return Answer::Yes;
        case IDNO:
            return Answer::No;
        default:
            return Answer::Ok;
    }
}

// Like the framework the program was first written on: a dialog whose template puts it at the
// screen's origin opens centred on the work area of its monitor.
void centreOnWorkArea(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    if (frame.left != 0 || frame.top != 0) return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
    const RECT& area = monitor.rcWork;
    const int x = area.left + (area.right - area.left - (frame.right - frame.left)) / 2;
    const int y = area.top + (area.bottom - area.top - (frame.bottom - frame.top)) / 2;
    SetWindowPos(window, nullptr, x > area.left ? x : area.left, y > area.top ? y : area.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HICON loadIcon(HMODULE module, int widthMetric, int heightMetric) {
    // Not shared: the dialog owns its icons and frees them, whichever module they came from.
    return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                         GetSystemMetrics(widthMetric),
                                         GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR));
}

}  // namespace

void InitDialogControls() {
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
}

void PumpMessages(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to take: the loop that owns the thread must still see it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (dialog != nullptr && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

LocalClock WindowsLocalClock() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalClock clock;
    clock.year = now.wYear;
    clock.month = now.wMonth;
    clock.day = now.wDay;
    clock.hour = now.wHour;
    clock.minute = now.wMinute;
    clock.second = now.wSecond;
    clock.millisecond = now.wMilliseconds;
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    if (kind == TIME_ZONE_ID_INVALID) return clock;
    clock.utcOffsetSeconds = -static_cast<int>(zone.Bias) * 60;
    if (kind == TIME_ZONE_ID_DAYLIGHT) {
        clock.daylightOffsetSeconds = -static_cast<int>(zone.DaylightBias) * 60;
    }
    return clock;
}

CBrenloUpdateDlg::CBrenloUpdateDlg(HMODULE resources, Text appName)
    : m_resources(resources), m_appName(std::move(appName)), m_dialog(*this, *this) {
    m_hIcon = loadIcon(m_resources, SM_CXICON, SM_CYICON);
    m_hSmallIcon = loadIcon(m_resources, SM_CXSMICON, SM_CYSMICON);
}

CBrenloUpdateDlg::~CBrenloUpdateDlg() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    if (m_hSmallIcon != nullptr) DestroyIcon(m_hSmallIcon);
    if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
}

INT_PTR CBrenloUpdateDlg::DoModal(HWND parent) {
    const INT_PTR result = DialogBoxParamW(m_resources, MAKEINTRESOURCEW(kMainDialogId), parent,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return result;
}

HWND CBrenloUpdateDlg::Create(HWND parent) {
    return CreateDialogParamW(m_resources, MAKEINTRESOURCEW(kMainDialogId), parent, DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CBrenloUpdateDlg::DialogProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CBrenloUpdateDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_hWnd = window;
    }
    auto* self = reinterpret_cast<CBrenloUpdateDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    const INT_PTR handled = self->OnMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->m_hWnd = nullptr;
    }
    return handled;
}

void CBrenloUpdateDlg::PumpThunk(void* context) {
    PumpMessages(static_cast<CBrenloUpdateDlg*>(context)->m_hWnd);
}

INT_PTR CBrenloUpdateDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_PAINT:
            return OnPaint() ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_TIMER:
            // Then the default processing, for the status timer too.
            m_dialog.OnTimer(static_cast<int>(wParam));
            return FALSE;
        case WM_NOTIFY:
            if (!OnNotify(*reinterpret_cast<const NMHDR*>(lParam))) return FALSE;
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_DESTROY:
            KelvraPlatform_SetMessagePump(nullptr, nullptr);
            return FALSE;
        default:
            return FALSE;  // system commands and the rest: the dialog's defaults
    }
}

BOOL CBrenloUpdateDlg::OnInitDialog() {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(m_hSmallIcon != nullptr ? m_hSmallIcon : m_hIcon));
    // While a library call blocks this thread, it runs the dialog's messages through here.
    KelvraPlatform_SetMessagePump(PumpThunk, this);
    m_dialog.OnInitDialog();
    centreOnWorkArea(m_hWnd);
    return TRUE;  // the focus goes where the dialog puts it by default
}

bool CBrenloUpdateDlg::OnPaint() {
    if (!IsIconic(m_hWnd)) return false;
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    if (m_hIcon != nullptr) DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
    return true;
}

void CBrenloUpdateDlg::OnCommand(int id, int code) {
    if (id == kUpdateButton && code == BN_CLICKED) {
        // The clock offer after a run pauses with the window alive and the button enabled; a
        // click then must not start a second run inside the first command.
        if (m_inUpdateCommand) return;
        m_inUpdateCommand = true;
        m_dialog.OnUpdate();
        m_inUpdateCommand = false;
    } else if (id == IDOK) {
        m_dialog.OnOK();
    } else if (id == IDCANCEL) {
        // Escape: the dialog's own cancel, which asks nothing.
        EndDialog(IDCANCEL);
    }
}

bool CBrenloUpdateDlg::OnNotify(const NMHDR& header) {
    // A click, or Enter while the link has the focus.
    if (header.idFrom != static_cast<UINT_PTR>(kVersionLink)) return false;
    if (header.code != NM_CLICK && header.code != NM_RETURN) return false;
    m_dialog.OnVersionLink();
    return true;
}

// --- Host ---

Answer CBrenloUpdateDlg::MessageBox(WindowHandle owner, const Text& text, const Text& caption,
                                    Buttons buttons, app::Icon icon) {
    return answerOf(
        MessageBoxW(static_cast<HWND>(owner), wide(text), wide(caption), boxStyle(buttons, icon)));
}

Text CBrenloUpdateDlg::ProgramPath() { return ModulePath(); }

void CBrenloUpdateDlg::Pause(std::chrono::milliseconds length) {
    // The window keeps painting and its timer keeps running while the core waits.
    const auto end = std::chrono::steady_clock::now() + length;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        PumpMessages(m_hWnd);
    }
}

LocalClock CBrenloUpdateDlg::Now() { return WindowsLocalClock(); }

// --- DialogView ---

Text CBrenloUpdateDlg::WindowTitle() {
    const int length = GetWindowTextLengthW(m_hWnd);
    if (length <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    const int read = GetWindowTextW(m_hWnd, buffer.data(), length + 1);
    return fromWide(buffer.data(), static_cast<std::size_t>(read > 0 ? read : 0));
}

void CBrenloUpdateDlg::SetWindowTitle(const Text& title) { SetWindowTextW(m_hWnd, wide(title)); }

void CBrenloUpdateDlg::SetStatusText(const Text& text) {
    SetDlgItemTextW(m_hWnd, kStatusLine, wide(text));
}

void CBrenloUpdateDlg::SetProgressRange(int low, int high) {
    SendDlgItemMessageW(m_hWnd, kProgressBar, PBM_SETRANGE32, static_cast<WPARAM>(low),
                        static_cast<LPARAM>(high));
}

void CBrenloUpdateDlg::SetProgress(int position) {
    SendDlgItemMessageW(m_hWnd, kProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CBrenloUpdateDlg::EnableControl(int id, bool enable) {
    HWND control = GetDlgItem(m_hWnd, id);
    if (control == nullptr) return;
    // A disabled control that keeps the focus leaves the keyboard with nowhere to go.
    if (!enable && GetFocus() == control) SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, FALSE);
    EnableWindow(control, enable ? TRUE : FALSE);
}

void CBrenloUpdateDlg::StartTimer(int id, std::chrono::milliseconds period) {
    SetTimer(m_hWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(period.count()), nullptr);
}

void CBrenloUpdateDlg::StopTimer(int id) { KillTimer(m_hWnd, static_cast<UINT_PTR>(id)); }

Answer CBrenloUpdateDlg::AppMessageBox(const Text& text, Buttons buttons, app::Icon icon) {
    return answerOf(MessageBoxW(m_hWnd, wide(text), wide(m_appName), boxStyle(buttons, icon)));
}

void CBrenloUpdateDlg::EndDialog(int result) {
    m_endResult = result;
    // The modal loop ends when control is back in it, after a running Update command.
    ::EndDialog(m_hWnd, result);
}

}  // namespace kelvra::app::win32
