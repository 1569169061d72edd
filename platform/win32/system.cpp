// Process-level services on Windows: the program's folder, a per-user state folder, the trace
// mailslot and the system language. Paths are 8-bit strings in the ANSI code page, as the
// libraries' callers hand them over.
#include "platform/system.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kelvra::platform {
namespace {

constexpr const char* kTraceMailslot = "\\\\.\\mailslot\\Tracelight";

}  // namespace

bool standardStreamIsTerminal(int stream) {
    static constexpr DWORD kHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    if (stream < 0 || stream > 2) return false;
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(kHandles[stream]), &mode) != 0;
}

std::string hostProgramDir() {
    char path[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::string dir(path, n);
    // The last backslash at index 2 or later: "C:\" keeps its own.
    const auto cut = dir.find_last_of('\\');
    if (cut != std::string::npos && cut >= 2) dir.resize(cut);
    return dir;
}

bool isSystemFolder(const std::string&) { return false; }

std::string userStateDir() {
    const char* base = std::getenv("LOCALAPPDATA");
    if (base == nullptr || *base == '\0') return {};
    const std::filesystem::path dir = std::filesystem::path(base) / "kelvra";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) return {};
    return dir.string();
}

std::string traceAddress() { return kTraceMailslot; }

// The mailslot is opened for every record, so a monitor started or stopped later is followed
// record by record; a mailslot write never waits for the reader.
int traceSend(const void* data, std::size_t size) {
    const HANDLE slot = ::CreateFileA(kTraceMailslot, GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (slot == INVALID_HANDLE_VALUE) return kTraceNoMonitor;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(slot, data, static_cast<DWORD>(size), &written, nullptr);
    ::CloseHandle(slot);
    if (!ok) return kTraceNoMonitor;
    return static_cast<int>(written);
}

bool writeNewFile(const std::string& path, std::string_view bytes) {
    // CREATE_NEW fails on any existing name, a link included.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        ok = ::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    if (!::CloseHandle(file)) ok = false;
    if (!ok) ::DeleteFileA(path.c_str());
    return ok;
}

bool systemLanguageIsJapanese() {
    return PRIMARYLANGID(::GetSystemDefaultLangID()) == LANG_JAPANESE;
}

}  // namespace kelvra::platform
