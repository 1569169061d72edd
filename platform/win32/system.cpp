// Process-level services on Windows: the program's folder, a per-user state folder, the trace
// mailslot and the system language. Paths are found through the wide calls and handed out as
// 8-bit strings in the ANSI code page, as the libraries' callers use them.
#include "platform/system.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/win32/wide_path.h"

namespace kelvra::platform {
namespace {

constexpr const char* kTraceMailslot = "\\\\.\\mailslot\\Tracelight";

}  // namespace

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

bool localTime(std::time_t t, std::tm& out) { return ::localtime_s(&out, &t) == 0; }

std::string hostProgramDir() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring dir(path, n);
    // The last backslash at index 2 or later: "C:\" keeps its own.
    const auto cut = dir.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut >= 2) dir.resize(cut);
    // A folder the code page cannot name is no folder for 8-bit paths: empty.
    return win32::ansiPath(dir);
}

bool isSystemFolder(const std::string&) { return false; }

std::string userStateDir() {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::wstring dir = std::wstring(base, n) + L"\\kelvra";
    ::CreateDirectoryW(dir.c_str(), nullptr);  // LOCALAPPDATA itself is always there
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return win32::ansiPath(dir);
}

std::string traceAddress() { return kTraceMailslot; }

// The mailslot is opened for every record, so a monitor started or stopped later is followed
// record by record; a mailslot write never waits for the reader.
int traceSend(const void* data, std::size_t size) {
    const HANDLE slot =
        ::CreateFileA(kTraceMailslot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (slot == INVALID_HANDLE_VALUE) return kTraceNoMonitor;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(slot, data, static_cast<DWORD>(size), &written, nullptr);
    ::CloseHandle(slot);
    if (!ok) return kTraceNoMonitor;
    return static_cast<int>(written);
}

bool systemLanguageIsJapanese() {
    return PRIMARYLANGID(::GetSystemDefaultLangID()) == LANG_JAPANESE;
}

}  // namespace kelvra::platform
