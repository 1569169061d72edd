// Files on Windows: every 8-bit path is converted once from the ANSI code page to UTF-16 and
// reaches only the wide calls.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/errors.h"
#include "platform/win32/wide_path.h"

namespace kelvra::platform {
namespace win32 {

// Converts in two calls: the first only measures, the second fills a string of that size. A byte
// sequence that is invalid in the code page yields an empty string, which the functions below
// treat as failure. Lengths are passed explicitly, so the count includes no terminating NUL; the
// wstring adds its own.
std::wstring widePath(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int length = static_cast<int>(ansi.size());
    const int size =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, wide.data(), size);
    return wide;
}

namespace {

// The code page's form of exactly these characters; empty when one of them has none.
std::string ansiText(std::wstring_view wide) {
    if (wide.empty()) return {};
    // The UTF-8 code page has every character and takes neither the flag nor the question.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    const int length = static_cast<int>(wide.size());
    const int size = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr,
                                           utf8 ? nullptr : &lossy);
    if (size <= 0 || lossy) return {};
    std::string ansi(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, ansi.data(), size, nullptr, nullptr);
    return ansi;
}

}  // namespace

std::string ansiPath(std::wstring_view wide) {
    std::string ansi = ansiText(wide);
    if (!ansi.empty() || wide.empty()) return ansi;
    // A user "山田 太郎" on a Western system: the existing part of the path may still have the
    // short names that the volume keeps for every long name.
    const std::wstring full(wide);
    const DWORD size = ::GetShortPathNameW(full.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring shortName(size, L'\0');
    const DWORD n = ::GetShortPathNameW(full.c_str(), shortName.data(), size);
    if (n == 0 || n >= size) return {};
    shortName.resize(n);
    return ansiText(shortName);
}

}  // namespace win32

namespace {

using win32::widePath;

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string lastErrorText(const std::string& what) {
    return what + ": " + win32::systemErrorTextUtf8(::GetLastError());
}

}  // namespace

// The mode string is widened too, because _wfopen takes both arguments as wide text.
std::FILE* openFile(const std::string& path, const char* mode) {
    const std::wstring name = widePath(path);
    const std::wstring wideMode = widePath(mode);
    if (name.empty() || wideMode.empty()) return nullptr;
    return ::_wfopen(name.c_str(), wideMode.c_str());
}

// Drops the error text; callers of this overload learn only success or failure.
bool writeNewFile(const std::string& path, std::string_view bytes) {
    const std::wstring name = widePath(path);
    if (name.empty()) return false;
    std::string error;
    return writeNewFile(std::filesystem::path(name), bytes, NewFileAccess::Usual, error);
}

// The file takes its folder's access list: a private folder's grants its owner alone.
bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, NewFileAccess,
                  std::string& error) {
    // CREATE_NEW fails on any existing name, a link included.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastErrorText("cannot create " + utf8(file));
        return false;
    }
    bool ok = true;
    // WriteFile counts in a DWORD, so the data goes out in pieces of at most 1 MiB: 2.5 MiB takes
    // writes of 1, 1 and 0.5 MiB. Empty input skips the loop and leaves an empty file.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        // A write that succeeds with zero bytes counts as failure, otherwise the loop would never
        // end.
        ok = ::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    if (!ok) error = lastErrorText("cannot write " + utf8(file));
    // The close runs on both paths, but its error is reported only if no write failed before it.
    if (!::CloseHandle(handle) && ok) {
        ok = false;
        error = lastErrorText("cannot write " + utf8(file));
    }
    // The delete follows the close because the handle was opened without sharing. A partial file
    // left behind would make the next CREATE_NEW fail.
    if (!ok) ::DeleteFileW(file.c_str());
    return ok;
}

// Replaces an existing target. Without MOVEFILE_COPY_ALLOWED, a move to another volume fails
// instead of becoming a copy.
bool renameOver(const std::string& from, const std::string& to) {
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    if (source.empty() || target.empty()) return false;
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const std::string& path) {
    const std::wstring name = widePath(path);
    return !name.empty() && ::DeleteFileW(name.c_str()) != 0;
}

// True for folders as well as files; false also when the attributes cannot be read.
bool pathExists(const std::string& path) {
    const std::wstring name = widePath(path);
    return !name.empty() && ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kelvra::platform
