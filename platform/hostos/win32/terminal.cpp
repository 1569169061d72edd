// The standard streams on Windows: the standard handles and their consoles.
#include "platform/hostos/terminal.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace kelvra::hostos {

bool standardStreamIsTerminal(int stream) {
    static constexpr DWORD kHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    if (stream < 0 || stream > 2) return false;
    const HANDLE handle = ::GetStdHandle(kHandles[stream]);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) == 0) return false;
    if (stream == 0 || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    // Without it the console prints the escape character and the brackets of every control
    // sequence instead of moving the cursor.
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool writeConsoleText(int stream, std::string_view utf8, bool& ok) {
    if (stream != 1 && stream != 2) return false;
    const HANDLE handle = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) == 0) return false;
    ok = true;
    if (utf8.empty()) return true;
    // Bytes that are no UTF-8 show as U+FFFD.
    const int length = static_cast<int>(utf8.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
    for (std::size_t done = 0; ok && done < wide.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        ok = ::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    return true;
}

void keepStandardStreamsOpen() {}

bool waitForStandardInput(std::chrono::milliseconds) { return true; }

}  // namespace kelvra::hostos
