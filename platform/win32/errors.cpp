// The system's own texts for Windows error codes, and the hints a person needs for the errors a
// COM port open gives most often.
#include "platform/win32/errors.h"

#include <windows.h>

namespace kelvra::platform::win32 {

std::string systemErrorText(std::uint32_t error) {
    char buffer[512] = {};
    // No insert arguments are passed, so IGNORE_INSERTS is needed to leave placeholders such as %1
    // in the text as they are. On failure n is 0 and the text stays empty.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    // System messages usually end in a full stop and CRLF; stripping them lets callers put the
    // text inside a longer message.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    // An unknown code still gives something to search for, such as "error 12345".
    if (text.empty()) text = "error " + std::to_string(error);
    return text;
}

std::string systemErrorTextUtf8(std::uint32_t error) {
    wchar_t buffer[512] = {};
    // The wide call takes its buffer size in characters, not bytes, hence the division.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    // U+3002 is the ideographic full stop that ends Chinese and Japanese messages.
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' ||
                     buffer[n - 1] == L'.' || buffer[n - 1] == L'\u3002')) {
        --n;
    }
    if (n == 0) return "error " + std::to_string(error);
    // The first call only measures. Because n is passed explicitly, the size counts no NUL and
    // fits the string exactly.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr,
                              nullptr);
    return text;
}

std::string describeError(std::uint32_t error, const std::string& what, const std::string& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return what + " on " + path + ": no such port (logger not attached?)";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // Replaces the system text and leaves out `what`: access denied on COM3 gives "COM3 is
            // held by another program: close it and try again".
            return path + " is held by another program: close it and try again";
        default:
            return what + " on " + path + ": " + systemErrorText(error);
    }
}

}  // namespace kelvra::platform::win32
