// Helpers of the Windows tests: files beside the test program (a firmware image as Intel HEX,
// the flight log) and a window that counts the messages dispatched to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvra::windows_test {

inline std::string programDir() {
    char path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of('\\'));
}

inline std::string flightLogPath(int port) {
    return programDir() + "\\FlightMsg_" + std::to_string(port) + ".txt";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `size` bytes of a counting pattern from address 0, as 16-byte data records.
inline std::string writeHexBeside(const std::string& name, std::size_t size) {
    const std::string path = programDir() + "\\" + name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t at = 0; at < size; at += 16) {
        unsigned sum = 0x10 + static_cast<unsigned>(((at >> 8) & 0xFF) + (at & 0xFF));
        char line[64];
        int used = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(at));
        for (std::size_t i = 0; i < 16; ++i) {
            const unsigned byte = static_cast<unsigned>((at + i) * 7 + 1) & 0xFF;
            sum += byte;
            used += std::snprintf(line + used, sizeof line - used, "%02X", byte);
        }
        std::snprintf(line + used, sizeof line - used, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << line;
    }
    out << ":00000001FF\r\n";
    return path;
}

// A message-only window of the calling thread that counts kPing messages dispatched to it.
class MessageWindow {
public:
    static constexpr UINT kPing = WM_APP + 1;

    MessageWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &MessageWindow::procedure;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelvraTestWindow";
        ::RegisterClassW(&wc);
        window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MessageWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    bool valid() const { return window_ != nullptr; }
    HWND handle() const { return window_; }
    int pings() const { return pings_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == kPing) {
            auto* self =
                reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) ++self->pings_;
            return 0;
        }
        return ::DefWindowProcW(window, message, w, l);
    }

    HWND window_ = nullptr;
    int pings_ = 0;
};

}  // namespace kelvra::windows_test
