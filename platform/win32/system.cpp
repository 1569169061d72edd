// Process-level services on Windows: the program's folder, a per-user state folder and the trace
// mailslot. Paths are found through the wide calls and handed out as 8-bit strings in the ANSI
// code page, as the libraries' callers use them.
#include "platform/system.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_path.h"

namespace kelvra::platform {
namespace {

constexpr const char* kTraceMailslot = "\\\\.\\mailslot\\Tracelight";

}  // namespace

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

}  // namespace kelvra::platform
