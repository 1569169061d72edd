// The resource library of the Windows updater, and the string table read into the core's
// catalogue. The library is mapped as an image resource: its code is never run, its entry point
// never called, so a library from anywhere can only change texts, the dialog and the icon.
#include "app/win32/resource_library.h"

#include <vector>

#include "app/paths.h"

namespace kelvra::app::win32 {
namespace {

// A string table resource holds 16 texts: block b has the numbers (b - 1) * 16 to
// (b - 1) * 16 + 15.
constexpr int kStringsPerBlock = 16;
// Module paths may pass MAX_PATH on systems with long paths; the buffer grows up to this.
constexpr DWORD kLongestPath = 32768;

const wchar_t* wide(const Text& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

BOOL CALLBACK collectBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    // Numbered blocks only: a string table's blocks are never named.
    if (IS_INTRESOURCE(name)) {
        auto* blocks = reinterpret_cast<std::vector<int>*>(param);
        blocks->push_back(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
    }
    return TRUE;
}

}  // namespace

Text ModulePath(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            return Text(reinterpret_cast<const char16_t*>(buffer.data()), length);
        }
        if (buffer.size() >= kLongestPath) return {};
        buffer.resize(buffer.size() * 2);
    }
}

ResourceLibrary::~ResourceLibrary() {
    if (m_library != nullptr) FreeLibrary(m_library);
}

bool ResourceLibrary::Load(const Text& path) {
    if (m_library != nullptr) {
        FreeLibrary(m_library);
        m_library = nullptr;
    }
    // Only this exact file: no search path, and a missing file is not an error to show.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    m_library = LoadLibraryExW(wide(path), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    SetErrorMode(oldMode);
    return m_library != nullptr;
}

bool ResourceLibrary::LoadBesideProgram() {
    const Text program = ModulePath();
    if (program.empty()) return false;
    const auto* name = reinterpret_cast<const char16_t*>(kResourceLibraryName);
    return Load(JoinPath(ProgramFolderOf(program), name));
}

HMODULE ResourceLibrary::Active() const {
    return m_library != nullptr ? m_library : GetModuleHandleW(nullptr);
}

bool ResourceLibrary::HasMainDialog() const {
    return FindResourceW(Active(), MAKEINTRESOURCEW(kMainDialogId), RT_DIALOG) != nullptr;
}

ResourceModule ReadStringTable(HMODULE module) {
    ResourceModule table;
    std::vector<int> blocks;
    EnumResourceNamesW(module, RT_STRING, collectBlock, reinterpret_cast<LONG_PTR>(&blocks));
    for (const int block : blocks) {
        for (int i = 0; i < kStringsPerBlock; ++i) {
            const int id = (block - 1) * kStringsPerBlock + i;
            // With no buffer LoadStringW hands out the text in place: not terminated, any length.
            const wchar_t* text = nullptr;
            const int length =
                LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
            if (length <= 0 || text == nullptr) continue;
            table.strings[id] =
                Text(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length));
        }
    }
    return table;
}

}  // namespace kelvra::app::win32
