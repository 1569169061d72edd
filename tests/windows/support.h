// Helpers of the Windows tests: files beside the test program (a firmware image as Intel HEX,
// the flight log) and a window that counts the messages dispatched to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/hex_write.h"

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
    std::vector<std::uint8_t> image(size);
    for (std::size_t at = 0; at < size; ++at) image[at] = static_cast<std::uint8_t>(at * 7 + 1);
    std::ofstream(path, std::ios::binary) << engine::HexText(image);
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
